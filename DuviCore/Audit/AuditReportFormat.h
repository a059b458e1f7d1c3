#pragma once
// The formats offered for an audit export, in the order they are listed.
#include <array>
#include <optional>
#include <string_view>

namespace duvi {

enum class AuditReportFormat { html, csv, json };

inline constexpr std::array<AuditReportFormat, 3> allAuditReportFormats{AuditReportFormat::html, AuditReportFormat::csv,
                                                                        AuditReportFormat::json};

/// The display title, which is also the format's identity.
std::string_view rawValue(AuditReportFormat format);
/// Exactly one of the three display titles; anything else gives no value.
std::optional<AuditReportFormat> auditReportFormatFromRawValue(std::string_view text);
/// "html", "csv" or "json", without the dot.
std::string_view fileExtension(AuditReportFormat format);

} // namespace duvi

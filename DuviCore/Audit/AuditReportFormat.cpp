/*
 * Switches turn a format into its title or extension, and the reverse lookup searches those same
 * titles, so a reworded title needs no second edit here.
 */
#include "Audit/AuditReportFormat.h"

namespace duvi {

std::string_view rawValue(AuditReportFormat format) {
    switch (format) {
    case AuditReportFormat::html: return "Interactive HTML Report (.html)";
    case AuditReportFormat::csv: return "Spreadsheet Inventory (.csv)";
    case AuditReportFormat::json: return "Structured Audit (.json)";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "Interactive HTML Report (.html)";
}

std::optional<AuditReportFormat> auditReportFormatFromRawValue(std::string_view text) {
    for (const AuditReportFormat format : allAuditReportFormats) {
        // Case counts, and "json" alone finds nothing.
        if (rawValue(format) == text) return format;
    }
    return std::nullopt;
}

std::string_view fileExtension(AuditReportFormat format) {
    switch (format) {
    case AuditReportFormat::html: return "html";
    case AuditReportFormat::csv: return "csv";
    case AuditReportFormat::json: return "json";
    }
    // Same html fallback as in rawValue, so title and extension still agree.
    return "html";
}

} // namespace duvi

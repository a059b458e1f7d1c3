#pragma once
// For tests only: swaps the process-wide trusted key table, so a suite can
// sign feeds with a key pair it made at run time. Safe to call while other
// threads read the table.
#include "Updater/DuviUpdateSigningKeys.h"

namespace duvi::DuviUpdateSigningKeys {

/// Replaces the table and returns the previous one.
KeyTable replaceTrustedForTesting(KeyTable table);

} // namespace duvi::DuviUpdateSigningKeys

/*
 * Builds one ICU collator in the constructor and answers both sort keys and direct comparisons
 * from it, so the two agree on the order. Without a collator both fall back to lowercased text,
 * where digits compare one by one and "file10" comes before "file2".
 */
#include "TreeLayout/FinderNameOrder.h"

#include "Platform/UnicodeText.h"

namespace duvi {

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

} // namespace

FinderNameOrder::FinderNameOrder() {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !collator_) {
        // ICU calls do nothing when handed a failed status, so it is cleared before the root
        // locale is tried.
        status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (collator_) {
        status = U_ZERO_ERROR;
        collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        // Secondary strength ignores case but still tells accents apart.
        collator_->setStrength(icu::Collator::SECONDARY);
    }
}

std::string FinderNameOrder::sortKey(std::string_view name) const {
    if (!collator_) return UnicodeText::lowercased(name);
    const icu::UnicodeString u = toUnicode(name);
    std::string key(64, '\0');
    int32_t length = collator_->getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    // The return value is the full length needed, even when the buffer was too small: a 90-byte
    // key takes a second call with 90 bytes.
    if (length > static_cast<int32_t>(key.size())) {
        key.assign(static_cast<std::size_t>(length), '\0');
        length = collator_->getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    }
    key.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return key;
}

int FinderNameOrder::compare(std::string_view a, std::string_view b) const {
    if (!collator_) return UnicodeText::lowercased(a).compare(UnicodeText::lowercased(b));
    UErrorCode status = U_ZERO_ERROR;
    return collator_->compare(toUnicode(a), toUnicode(b), status);
}

} // namespace duvi

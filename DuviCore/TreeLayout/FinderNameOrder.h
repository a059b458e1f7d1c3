#pragma once
// The name order of a file browser: letters without regard to case, runs of
// digits by numeric value, in the current ICU default locale. Names that
// differ only in letter case compare equal, so stable sorts keep their order.
#include <memory>
#include <string>
#include <string_view>

#include <unicode/coll.h>

namespace duvi {

class FinderNameOrder {
public:
    FinderNameOrder();

    /// A byte string whose plain byte order is the name order; computing it
    /// once per name makes large sorts cheap.
    std::string sortKey(std::string_view name) const;
    /// Negative, zero or positive as `a` sorts before, with or after `b`.
    int compare(std::string_view a, std::string_view b) const;

private:
    std::unique_ptr<icu::Collator> collator_;
};

} // namespace duvi

/*
 * Gives TStringList bounds-checked indexing and deletion. Each indexed call first goes through
 * Check, which throws EStringListError for any index outside 0 to Count()-1. Only after that check
 * is the underlying vector touched.
 */
#include "release/StringList.h"

#include "platform/Exceptions.h"

namespace quarnel {

void TStringList::Check(int index) const {
    if (index < 0 || index >= Count())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TStringList::operator[](int index) const {
    Check(index);
    return items_[static_cast<size_t>(index)];
}

std::string& TStringList::operator[](int index) {
    Check(index);
    return items_[static_cast<size_t>(index)];
}

void TStringList::Delete(int index) {
    Check(index);
    // Erasing shifts every later item down one index.
    items_.erase(items_.begin() + index);
}

}  // namespace quarnel

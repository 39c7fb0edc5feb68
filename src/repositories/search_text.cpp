#include "repositories/search_text.h"

#include "models/database.h"

#include <climits>
#include <cstdint>

namespace vonnel {

namespace {

// Appends a value folded as the search folds it (ASCII letters only: other bytes, those of multi-byte characters
// included, stay as they are), then its zero byte.
void appendFolded(std::string& into, const char* bytes, size_t len) {
    const size_t at = into.size();
    into.resize(at + len + 1);
    char* out = into.data() + at;
    for (size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        out[i] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    out[len] = '\0';
}

} // namespace

void SearchText::clear() {
    // Capacity is kept: the next read of the same table fills the memory it already has.
    ids.clear();
    email_starts.clear();
    name_starts.clear();
    no_name.clear();
    emails.clear();
    names.clear();
}

void SearchText::add_row(qint64 id, const char* email, size_t email_size, const char* name, size_t name_size) {
    ids.push_back(id);
    email_starts.push_back(std::uint32_t(emails.size()));
    name_starts.push_back(std::uint32_t(names.size()));
    appendFolded(emails, email, email_size);
    appendFolded(names, name ? name : "", name ? name_size : 0);
    no_name.push_back(name == nullptr);
}

void SearchText::close() {
    if (emails.size() > UINT32_MAX || names.size() > UINT32_MAX)
        throw DatabaseError("search: the subscribers' text is too large to search in memory");
    email_starts.push_back(std::uint32_t(emails.size()));
    name_starts.push_back(std::uint32_t(names.size()));
}

} // namespace vonnel

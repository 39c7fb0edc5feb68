#include "models/schema.h"

namespace vonnel {

const std::vector<TableSchema>& all_tables() {
    static const std::vector<TableSchema> tables = {};
    return tables;
}

} // namespace vonnel

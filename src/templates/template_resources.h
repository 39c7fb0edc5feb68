#pragma once

#include <QString>

namespace vonnel {

// The text of one stored HTML block (":/templates/html/{name}.html") without its final line feed; empty, with an
// ERROR line, when the resource is missing.
QString template_resource(const QString& name);

} // namespace vonnel

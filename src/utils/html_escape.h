#pragma once

#include <QString>

namespace vonnel {

// Text placed into HTML; quotes too, since the text may sit inside an attribute.
QString escapeHtml(const QString& text);

} // namespace vonnel

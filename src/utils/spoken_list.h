#pragma once

#include <QString>
#include <QStringList>

namespace vonnel {

// The items as a sentence names them: "a", "a and b", "a, b and c".
QString spoken_list(const QStringList& items);

} // namespace vonnel

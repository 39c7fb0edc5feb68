/*
 * Formats counts through one fixed US English locale, built on first use.
 */
#include "ui/components/count_text.h"

#include <QLocale>

namespace vonnel {

QString count_text(qint64 n) {
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(n);
}

} // namespace vonnel

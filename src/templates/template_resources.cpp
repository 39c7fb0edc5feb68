#include "templates/template_resources.h"

#include "utils/logging.h"

#include <QFile>

// The resources live in a static library: without an explicit initialisation the linker may drop them.
static void initTemplateResources() {
    Q_INIT_RESOURCE(templates);
}

namespace vonnel {

QString template_resource(const QString& name) {
    static const bool initialised = (initTemplateResources(), true);
    Q_UNUSED(initialised);
    QFile file(QStringLiteral(":/templates/html/%1.html").arg(name));
    if (!file.open(QIODevice::ReadOnly)) {
        get_logger("vonnel_app.templates")->error("Template resource missing: {}", name);
        return {};
    }
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace vonnel

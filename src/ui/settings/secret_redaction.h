#pragma once

#include <QString>
#include <QStringList>

namespace vonnel {

// Masks the given secrets, and anything shaped like a SendGrid key, in a text bound for a label or a log.
QString redact_secrets(QString text, const QStringList& secrets = {});

} // namespace vonnel

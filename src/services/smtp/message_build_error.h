#pragma once

#include <QString>
#include <stdexcept>

namespace vonnel {

// A message that cannot be turned into MIME; it fails that one recipient and reaches the caller.
class MessageBuildError : public std::runtime_error {
public:
    explicit MessageBuildError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

} // namespace vonnel

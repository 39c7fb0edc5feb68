#pragma once

#include <QString>
#include <stdexcept>

namespace vonnel {

// Raised by validators and state transitions; what() and message() carry the exact user-facing text.
class InvalidArgument : public std::runtime_error {
public:
    explicit InvalidArgument(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

} // namespace vonnel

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

// The text to show or log for any exception: an InvalidArgument's message, otherwise what().
inline QString error_text(const std::exception& e) {
    if (auto* invalid = dynamic_cast<const InvalidArgument*>(&e))
        return invalid->message();
    return QString::fromUtf8(e.what());
}

} // namespace vonnel

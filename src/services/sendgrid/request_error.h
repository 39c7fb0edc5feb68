#pragma once

#include <QString>
#include <stdexcept>

namespace vonnel {

// A SendGrid request that got no usable answer (or, for the list reads, an error status).
class RequestError : public std::runtime_error {
public:
    enum class Kind { Timeout, Connection, HttpStatus, InvalidBody };

    RequestError(Kind kind, const QString& description, int status_code = 0, bool may_have_arrived = false)
        : std::runtime_error(description.toStdString()), m_kind(kind), m_description(description),
          m_status_code(status_code), m_may_have_arrived(may_have_arrived) {}

    Kind kind() const noexcept { return m_kind; }
    bool is_timeout() const noexcept { return m_kind == Kind::Timeout; }
    const QString& description() const noexcept { return m_description; }
    int status_code() const noexcept { return m_status_code; }
    // The request had gone out when its answer was lost: the peer may have acted on it.
    bool may_have_arrived() const noexcept { return m_may_have_arrived; }

private:
    Kind m_kind;
    QString m_description;
    int m_status_code;
    bool m_may_have_arrived;
};

} // namespace vonnel

#pragma once

namespace vonnel {

class Session;

// Segments and their rules on the caller's session; commits its own work.
class SegmentRepository {
public:
    explicit SegmentRepository(Session& session);

    Session& session() const { return m_session; }

private:
    Session& m_session;
};

} // namespace vonnel

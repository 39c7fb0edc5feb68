#include "services/segmentation/segment_repository.h"

namespace vonnel {

SegmentRepository::SegmentRepository(Session& session) : m_session(session) {}

} // namespace vonnel

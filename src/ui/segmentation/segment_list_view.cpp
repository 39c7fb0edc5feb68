#include "ui/segmentation/segment_list_view.h"

namespace vonnel {

SegmentListView::SegmentListView(Session& session, QWidget* parent) : QWidget(parent), m_session(session) {}

void SegmentListView::refresh() {}

} // namespace vonnel

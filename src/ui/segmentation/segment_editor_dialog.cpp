#include "ui/segmentation/segment_editor_dialog.h"

#include "services/segmentation/segment_repository.h"

namespace vonnel {

SegmentEditorDialog::SegmentEditorDialog(SegmentRepository& repository, std::optional<Segment> segment, QWidget* parent)
    : QDialog(parent), m_repository(repository), m_segment(std::move(segment)) {}

} // namespace vonnel

#pragma once

#include "models/segment.h"

#include <QDialog>
#include <optional>

namespace vonnel {

class SegmentRepository;

// Creates or edits a segment and its rules; saves through the repository, which commits.
class SegmentEditorDialog : public QDialog {
    Q_OBJECT
public:
    SegmentEditorDialog(SegmentRepository& repository, std::optional<Segment> segment, QWidget* parent = nullptr);

signals:
    void saved(const vonnel::Segment& segment);

private:
    SegmentRepository& m_repository;
    std::optional<Segment> m_segment;
};

} // namespace vonnel

#pragma once

#include <QLabel>

namespace vonnel {

// A framed tool-tip window for a template summary; the gallery itself does not show one.
class TemplatePreviewTooltip : public QLabel {
    Q_OBJECT
public:
    explicit TemplatePreviewTooltip(QWidget* parent = nullptr);
};

} // namespace vonnel

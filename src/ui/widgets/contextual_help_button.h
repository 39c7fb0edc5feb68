#pragma once

#include <QPushButton>

namespace vonnel {

// A small round "?" button that reports its help topic when pressed.
class ContextualHelpButton : public QPushButton {
    Q_OBJECT
public:
    explicit ContextualHelpButton(const QString& help_topic,
                                  const QString& tooltip_text = QStringLiteral("Click for more information"),
                                  QWidget* parent = nullptr);

    QString help_topic() const { return m_topic; }

signals:
    void help_clicked(const QString& topic_id);

private:
    QString m_topic;
};

} // namespace vonnel

#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace vonnel {

// A large clickable card with a title and a description; a group of them works like radio buttons.
class ProviderCard : public QFrame {
    Q_OBJECT
public:
    ProviderCard(QString card_id, const QString& title, const QString& description, QWidget* parent = nullptr);

    const QString& card_id() const { return m_card_id; }
    bool is_selected() const { return m_selected; }
    void set_selected(bool selected);
    // Disabling with a tooltip explains why; any other call shows the description as tooltip.
    void set_disabled_with_tooltip(bool disabled, const QString& tooltip = QString());
    const QString& disabled_tooltip() const { return m_disabled_tooltip; }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void applyStyle();

    QString m_card_id;
    QString m_description;
    bool m_selected = false;
    QString m_disabled_tooltip;
    QLabel* m_title = nullptr;
    QLabel* m_descriptionLabel = nullptr;
};

} // namespace vonnel

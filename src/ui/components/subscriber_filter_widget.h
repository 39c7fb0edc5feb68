#pragma once

#include "ui/components/filter_criteria.h"

#include <QStringList>
#include <QWidget>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace vonnel {

// A filter bar for a subscriber list: search text (announced once typing pauses), consent status and one tag,
// with a strip naming the active filters. It applies nothing; the owner listens to filter_changed.
class SubscriberFilterWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int DEBOUNCE_MS = 300;

    explicit SubscriberFilterWidget(QWidget* parent = nullptr, int debounce_ms = DEBOUNCE_MS);

    FilterCriteria criteria() const { return m_criteria; }
    void set_available_tags(const QStringList& tags);
    void clear_filters();

    QString get_search_text() const { return m_criteria.search_text; }
    ConsentStatus get_consent_status() const { return m_criteria.consent_status; }
    QStringList get_tags() const { return m_criteria.tags; }
    void set_search_text(const QString& text);
    void set_consent_status(ConsentStatus status);

signals:
    void filter_changed(const vonnel::FilterCriteria& criteria);
    void filters_cleared();

private:
    void _setup_ui();
    void _connect_signals();
    void _on_search_changed(const QString& text);
    void _on_status_changed(int index);
    void _on_tag_changed(int index);
    void _emit_filter_changed();
    void _update_indicators();

    FilterCriteria m_criteria;
    int m_debounceMs;
    QStringList m_availableTags;
    QTimer* m_debounceTimer = nullptr;

    QLineEdit* m_searchEdit = nullptr;
    QComboBox* m_statusCombo = nullptr;
    QComboBox* m_tagCombo = nullptr;
    QPushButton* m_clearButton = nullptr;
    QFrame* m_indicatorStrip = nullptr;
    QLabel* m_indicatorLabel = nullptr;
};

} // namespace vonnel

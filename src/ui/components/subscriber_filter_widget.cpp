/*
 * Turns a search box, a status choice and a tag choice into one FilterCriteria and emits it as
 * filter_changed. Each control's change handler writes its part of m_criteria, from which both the
 * indicator strip and the emitted signal are made. Status and tag changes are emitted at once,
 * while typing restarts a single-shot timer whose timeout emits. Refilling the tags and clearing
 * the filters block the controls' signals and bring the criteria in line themselves; the setters
 * for search text and status go through the controls and so take the user's path.
 */
#include "ui/components/subscriber_filter_widget.h"

#include "ui/components/plain_label.h"
#include "utils/logging.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.components.subscriber_filter_widget");
    return l;
}

// row must be a QHBoxLayout, as the cast goes unchecked. It takes ownership of the new group,
// whose label and field sit 4 pixels apart while the row keeps 12 between groups.
QHBoxLayout* group(QLayout* row) {
    auto* g = new QHBoxLayout;
    g->setSpacing(4);
    static_cast<QHBoxLayout*>(row)->addLayout(g);
    return g;
}

} // namespace

SubscriberFilterWidget::SubscriberFilterWidget(QWidget* parent, int debounce_ms)
    : QWidget(parent), m_debounceMs(std::max(debounce_ms, 0)) { // a timer refuses negative delays
    m_debounceTimer = new QTimer(this);
    m_debounceTimer->setSingleShot(true);
    m_debounceTimer->setInterval(m_debounceMs);
    // In this order: the connections need the widgets to exist, and filling the combo boxes moves
    // their index from -1 to 0, which would otherwise emit filter_changed from the constructor.
    _setup_ui();
    _connect_signals();
    logger()->debug("SubscriberFilterWidget initialized with debounce={}ms", m_debounceMs);
}

void SubscriberFilterWidget::_setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    layout->addLayout(row);

    auto* search = group(row);
    search->addWidget(new QLabel(QStringLiteral("Search:"), this));
    m_searchEdit = new QLineEdit(this);
    m_searchEdit->setObjectName(QStringLiteral("searchEdit"));
    m_searchEdit->setPlaceholderText(QStringLiteral("Email or name..."));
    m_searchEdit->setClearButtonEnabled(true);
    m_searchEdit->setMinimumWidth(200);
    search->addWidget(m_searchEdit);

    auto* status = group(row);
    status->addWidget(new QLabel(QStringLiteral("Status:"), this));
    m_statusCombo = new QComboBox(this);
    m_statusCombo->setObjectName(QStringLiteral("statusCombo"));
    m_statusCombo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The item data holds the status as the string that _on_status_changed parses back and
    // set_consent_status looks up, so the shown text is free to differ.
    m_statusCombo->addItem(QStringLiteral("All"), toString(ConsentStatus::ALL));
    m_statusCombo->addItem(QStringLiteral("Consented"), toString(ConsentStatus::CONSENTED));
    m_statusCombo->addItem(QStringLiteral("Not Consented"), toString(ConsentStatus::NOT_CONSENTED));
    status->addWidget(m_statusCombo);

    auto* tags = group(row);
    tags->addWidget(new QLabel(QStringLiteral("Tags:"), this));
    m_tagCombo = new QComboBox(this);
    m_tagCombo->setObjectName(QStringLiteral("tagCombo"));
    m_tagCombo->setMinimumWidth(120);
    // The empty data marks the entry that filters by no tag; _on_tag_changed turns it into an
    // empty list. It has to stay at index 0, which set_available_tags and clear_filters count on.
    m_tagCombo->addItem(QStringLiteral("All Tags"), QString());
    tags->addWidget(m_tagCombo);

    row->addStretch();
    m_clearButton = new QPushButton(QStringLiteral("Clear Filters"), this);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_clearButton->setToolTip(QStringLiteral("Reset all filters"));
    m_clearButton->setEnabled(false);
    row->addWidget(m_clearButton);

    m_indicatorStrip = new QFrame(this);
    m_indicatorStrip->setObjectName(QStringLiteral("indicatorStrip"));
    m_indicatorStrip->setFrameShape(QFrame::StyledPanel);
    // Dark text on the light panel, whatever the theme's text colour.
    m_indicatorStrip->setStyleSheet(QStringLiteral("QFrame#indicatorStrip { background-color: #e3f2fd; padding: 4px; }"
                                                   "QFrame#indicatorStrip QLabel { color: #1a1a1a; }"));
    auto* strip = new QHBoxLayout(m_indicatorStrip);
    strip->setContentsMargins(8, 4, 8, 4);
    strip->setSpacing(8);
    strip->addWidget(new QLabel(QStringLiteral("Active filters:"), m_indicatorStrip));
    // Holds the user's search text and tag names: plain text only.
    m_indicatorLabel = plain_label(QString(), m_indicatorStrip);
    m_indicatorLabel->setObjectName(QStringLiteral("indicatorLabel"));
    strip->addWidget(m_indicatorLabel);
    strip->addStretch();
    m_indicatorStrip->hide();
    layout->addWidget(m_indicatorStrip);
}

void SubscriberFilterWidget::_connect_signals() {
    connect(m_searchEdit, &QLineEdit::textChanged, this, &SubscriberFilterWidget::_on_search_changed);
    connect(m_statusCombo, &QComboBox::currentIndexChanged, this, &SubscriberFilterWidget::_on_status_changed);
    connect(m_tagCombo, &QComboBox::currentIndexChanged, this, &SubscriberFilterWidget::_on_tag_changed);
    connect(m_clearButton, &QPushButton::clicked, this, &SubscriberFilterWidget::clear_filters);
    connect(m_debounceTimer, &QTimer::timeout, this, &SubscriberFilterWidget::_emit_filter_changed);
}

void SubscriberFilterWidget::set_available_tags(const QStringList& tags) {
    m_availableTags = tags;
    // Plain code-unit order: upper case before lower case.
    std::sort(m_availableTags.begin(), m_availableTags.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    const QString chosen = m_criteria.tags.isEmpty() ? QString() : m_criteria.tags.first();
    {
        // Clearing and refilling move the current index; unblocked, _on_tag_changed would
        // overwrite the chosen tag in m_criteria and emit along the way.
        const QSignalBlocker quiet(m_tagCombo);
        m_tagCombo->clear();
        m_tagCombo->addItem(QStringLiteral("All Tags"), QString());
        for (const QString& tag : m_availableTags)
            m_tagCombo->addItem(tag, tag);
        // A tag chosen before stays chosen while it is still offered.
        if (const int index = m_tagCombo->findData(chosen); !chosen.isEmpty() && index > 0)
            m_tagCombo->setCurrentIndex(index);
    }
    logger()->debug("Available tags updated: {} tags", m_availableTags.size());
    // One that is no longer offered cannot be seen or undone in the choice: it stops filtering.
    if (!chosen.isEmpty() && m_tagCombo->currentIndex() <= 0) {
        // The combo box went back to "All Tags" silently, so the criteria, the strip and the
        // listeners are told here. With "vip" chosen and a new list of "a" and "b", one
        // filter_changed goes out without a tag.
        m_criteria.tags.clear();
        _update_indicators();
        _emit_filter_changed();
    }
}

void SubscriberFilterWidget::clear_filters() {
    logger()->debug("Clearing all filters");
    // A pending search emission would only repeat the cleared criteria.
    m_debounceTimer->stop();
    {
        // Without these, each reset control would run its handler, giving extra emissions and a
        // restarted search timer.
        const QSignalBlocker quietSearch(m_searchEdit);
        const QSignalBlocker quietStatus(m_statusCombo);
        const QSignalBlocker quietTags(m_tagCombo);
        m_searchEdit->clear();
        m_statusCombo->setCurrentIndex(0);
        m_tagCombo->setCurrentIndex(0);
    }
    m_criteria = FilterCriteria();
    _update_indicators();
    // filters_cleared goes first, then filter_changed with the default criteria; both go out even
    // when no filter was set.
    emit filters_cleared();
    _emit_filter_changed();
}

// Each change restarts the timer: with a delay of 300 ms, keys at 0, 100 and 200 ms give one
// filter_changed at about 500 ms. m_criteria changes at once, so a status or tag change meanwhile
// already carries the typed text.
void SubscriberFilterWidget::_on_search_changed(const QString& text) {
    m_criteria.search_text = text.trimmed();
    m_debounceTimer->start(m_debounceMs);
    _update_indicators();
}

void SubscriberFilterWidget::_on_status_changed(int index) {
    m_criteria.consent_status =
        consent_status_from_string(m_statusCombo->itemData(index).toString()).value_or(ConsentStatus::ALL);
    _emit_filter_changed();
    _update_indicators();
}

void SubscriberFilterWidget::_on_tag_changed(int index) {
    const QString tag = m_tagCombo->itemData(index).toString();
    m_criteria.tags = tag.isEmpty() ? QStringList() : QStringList{tag};
    _emit_filter_changed();
    _update_indicators();
}

void SubscriberFilterWidget::_emit_filter_changed() {
    logger()->debug("Filter changed: {}", m_criteria.to_log_text());
    emit filter_changed(m_criteria);
}

void SubscriberFilterWidget::_update_indicators() {
    const bool active = m_criteria.is_active();
    m_clearButton->setEnabled(active);
    if (!active) {
        m_indicatorStrip->hide();
        return;
    }
    // Each part that is set adds one entry: a search for "ann" with the tag "vip" reads Search:
    // "ann" | Tags: vip.
    QStringList shown;
    if (!m_criteria.search_text.isEmpty())
        shown << QStringLiteral("Search: \"%1\"").arg(m_criteria.search_text);
    if (m_criteria.consent_status != ConsentStatus::ALL)
        shown << QStringLiteral("Status: ") + toString(m_criteria.consent_status);
    if (!m_criteria.tags.isEmpty())
        shown << QStringLiteral("Tags: ") + m_criteria.tags.join(QStringLiteral(", "));
    m_indicatorLabel->setText(shown.join(QStringLiteral(" | ")));
    m_indicatorStrip->show();
}

// As with typing, filter_changed follows after the delay; text equal to what the box holds emits
// nothing.
void SubscriberFilterWidget::set_search_text(const QString& text) {
    m_searchEdit->setText(text);
}

// If the choice moves, filter_changed goes out before this returns. A status already chosen, or
// one without an entry, does nothing.
void SubscriberFilterWidget::set_consent_status(ConsentStatus status) {
    if (const int index = m_statusCombo->findData(toString(status)); index >= 0)
        m_statusCombo->setCurrentIndex(index);
}

} // namespace vonnel

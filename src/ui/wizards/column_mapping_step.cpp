/*
 * Builds the page on which CSV columns are given subscriber fields, and reads from the file's
 * profile what that mapping means for consent, dates and tags. set_columns() fills the rows and
 * applies the preset; from then on a changed mapping runs through _on_mapping_changed(), which
 * rebuilds the details, sets the tab order, refreshes the status and emits mapping_changed. The
 * combo boxes themselves hold the mapping, while the user's consent readings and date order are
 * kept in m_choices and m_chosenOrder, so they outlive a rebuild of the details. get_setup()
 * gathers it all for the import.
 */
#include "ui/wizards/column_mapping_step.h"

#include "services/import_tag_cells.h"
#include "services/subscription_status.h"
#include "ui/components/plain_label.h"
#include "ui/components/theme_colours.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vonnel {

namespace {

// The order here is the order in each column's combo box. "(skip)" must stay first, because
// select() falls back to index 0.
const QList<QPair<QString, SubscriberField>>& choices() {
    static const QList<QPair<QString, SubscriberField>> c{{QStringLiteral("(skip)"), SubscriberField::SKIP},
                                                          {QStringLiteral("Email Address"), SubscriberField::EMAIL},
                                                          {QStringLiteral("Full Name"), SubscriberField::NAME},
                                                          {QStringLiteral("First Name"), SubscriberField::FIRST_NAME},
                                                          {QStringLiteral("Middle Name"), SubscriberField::MIDDLE_NAME},
                                                          {QStringLiteral("Last Name"), SubscriberField::LAST_NAME},
                                                          {QStringLiteral("Consent"), SubscriberField::CONSENT},
                                                          {QStringLiteral("Tags"), SubscriberField::TAGS},
                                                          {QStringLiteral("Consent Date"), SubscriberField::CONSENT_DATE}};
    return c;
}

// Looks the field up by the number stored with each item, not by its label. A field that is not in
// choices() gives -1 from findData() and ends as "(skip)" instead of an empty box.
void select(QComboBox* combo, SubscriberField field) {
    const int index = combo->findData(int(field));
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

} // namespace

ColumnMappingStep::ColumnMappingStep(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Map Columns to Fields"), this);
    set_themed_style_sheet(title, QStringLiteral("font-size: 1.4em; font-weight: bold; color: #2c3e50;"));
    layout->addWidget(title);
    auto* text = new QLabel(QStringLiteral("Map each CSV column to a subscriber field. The wizard has automatically "
                                           "detected MailChimp-style columns."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);

    auto* presets = new QHBoxLayout;
    presets->addWidget(new QLabel(QStringLiteral("Presets:"), this));
    m_mailchimpButton = new QPushButton(QStringLiteral("MailChimp"), this);
    m_mailchimpButton->setObjectName(QStringLiteral("mailchimpButton"));
    m_mailchimpButton->setAccessibleName(QStringLiteral("MailChimp preset"));
    m_resetButton = new QPushButton(QStringLiteral("Reset"), this);
    m_resetButton->setObjectName(QStringLiteral("resetButton"));
    m_resetButton->setAccessibleName(QStringLiteral("Reset the mapping"));
    presets->addWidget(m_mailchimpButton);
    presets->addWidget(m_resetButton);
    presets->addStretch();
    layout->addLayout(presets);
    connect(m_mailchimpButton, &QPushButton::clicked, this, &ColumnMappingStep::_apply_mailchimp_preset);
    connect(m_resetButton, &QPushButton::clicked, this, &ColumnMappingStep::_reset_mappings);

    auto* gridHost = new QWidget(this);
    // Row 0 takes the heads; set_columns() puts column i in row i + 1.
    m_grid = new QGridLayout(gridHost);
    const QStringList heads{QStringLiteral("CSV Column"), QString(), QStringLiteral("Map To"),
                            QStringLiteral("Sample Value")};
    for (int i = 0; i < heads.size(); ++i) {
        auto* head = new QLabel(heads[i], gridHost);
        set_themed_style_sheet(head, QStringLiteral("font-weight: bold;"));
        m_grid->addWidget(head, 0, i);
    }
    // No scroll area of its own: the wizard's body scrolls the whole page, so that at a large font neither the
    // columns nor the consent values are squeezed into a few rows between the settings.
    layout->addWidget(gridHost);

    // What the file's cells say, read before Import: the consent values, the dates' order, the tag separator. Below
    // the columns.
    m_details = new QWidget(gridHost);
    m_details->setObjectName(QStringLiteral("mappingDetails"));
    auto* detailsLayout = new QVBoxLayout(m_details);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    // A row far below the column rows, which start at 1, so the details stay underneath without
    // being moved when a new file brings more or fewer columns. This holds for up to 998 columns.
    // Grid rows with nothing in them take no height.
    m_grid->addWidget(m_details, 999, 0, 1, 4);

    auto* consentGroup = new QGroupBox(QStringLiteral("Consent Settings"), this);
    auto* consentLayout = new QVBoxLayout(consentGroup);
    m_assumeConsent = new QCheckBox(ASSUME_CONSENT_LABEL, consentGroup);
    m_assumeConsent->setObjectName(QStringLiteral("assumeConsentCheck"));
    m_assumeConsent->setChecked(true);
    // What the box will do to this file, said before Import: with no consent column it decides every row.
    m_consentNotice = new QLabel(consentGroup);
    m_consentNotice->setObjectName(QStringLiteral("consentNotice"));
    m_consentNotice->setTextFormat(Qt::PlainText);
    m_consentNotice->setWordWrap(true);
    // Connected only after setChecked(true) above: _update_status() writes to m_consentNotice and
    // m_statusLabel, and the latter is not created until the end of this constructor.
    connect(m_assumeConsent, &QCheckBox::toggled, this, &ColumnMappingStep::_update_status);
    auto* note = new QLabel(QStringLiteral("Note: If your CSV has a consent column, map it above. Otherwise, check "
                                           "this box if all subscribers have given consent."),
                            consentGroup);
    note->setWordWrap(true);
    set_themed_style_sheet(note, QStringLiteral("font-size: 0.85em; color: grey;"));
    consentLayout->addWidget(m_assumeConsent);
    consentLayout->addWidget(m_consentNotice);
    consentLayout->addWidget(note);
    layout->addWidget(consentGroup);

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_statusLabel);
    layout->addStretch(1);
}

// Starts over for a new file. The consent readings are kept by column number and the date order
// belongs to the old file's dates, so both are dropped before anything is shown. Profile and
// headers must be in place before the preset at the end, which reads them and sends
// mapping_changed. Do not call this from a slot of mapping_changed: it deletes the combo boxes,
// one of which may be sending, and would emit the signal again.
void ColumnMappingStep::set_columns(const QStringList& headers, const QStringList& sample,
                                    const ImportFileProfile& profile) {
    m_profile = profile;
    m_choices.clear();
    m_chosenOrder = DateOrder::UNKNOWN;
    // Deleting a widget also takes it out of the grid and ends its connections. The heads and
    // m_details are not in this list and stay. m_combos points to some of the deleted widgets, so
    // it is cleared before anything reads the mapping again.
    for (QWidget* w : m_rowWidgets)
        delete w;
    m_rowWidgets.clear();
    m_combos.clear();
    m_headers = headers;
    QWidget* host = m_grid->parentWidget();
    for (int i = 0; i < headers.size(); ++i) {
        const int row = i + 1;
        auto* name = plain_label(headers[i], host);
        auto* arrow = plain_label(QStringLiteral("\u2192"), host);
        auto* combo = new QComboBox(host);
        // Object names count from 0, but the spoken fallback for a blank header counts from 1: the
        // third column is mapping_2 and "Column 3".
        combo->setObjectName(QStringLiteral("mapping_%1").arg(i));
        for (const auto& [label, field] : choices())
            combo->addItem(label, int(field));
        // A screen reader names a combo box by the label tied to it: the column it maps, not its current field.
        name->setBuddy(combo);
        name->setAccessibleName(headers[i].trimmed().isEmpty() ? QStringLiteral("Column %1").arg(i + 1)
                                                               : headers[i].trimmed());
        combo->setAccessibleName(headers[i].trimmed().isEmpty() ? QStringLiteral("Column %1").arg(i + 1)
                                                                : headers[i].trimmed());
        // value() gives an empty string when the sample row is shorter than the header row. Text
        // of 40 characters is shown whole; one of 50 is cut to its first 37 and three dots, 40 in
        // all. The tooltip and the accessible description keep the full value.
        QString value = sample.value(i);
        if (value.size() > 40)
            value = value.left(37) + QStringLiteral("...");
        auto* sampleLabel = plain_label(value, host);
        sampleLabel->setToolTip(sample.value(i));
        combo->setAccessibleDescription(sample.value(i).isEmpty()
                                            ? QStringLiteral("Map To")
                                            : QStringLiteral("Map To; sample value %1").arg(sample.value(i)));
        set_themed_style_sheet(sampleLabel, QStringLiteral("color: grey; font-style: italic;"));
        m_grid->addWidget(name, row, 0);
        m_grid->addWidget(arrow, row, 1);
        m_grid->addWidget(combo, row, 2);
        m_grid->addWidget(sampleLabel, row, 3);
        m_rowWidgets.insert(m_rowWidgets.end(), {name, arrow, combo, sampleLabel});
        m_combos.push_back(combo);
        // Connected after the items are added, since the first addItem() already moves the index
        // from -1 to 0. The flag lets the preset and the reset change many boxes and report once.
        connect(combo, &QComboBox::currentIndexChanged, this, [this] {
            if (!m_bulkChange)
                _on_mapping_changed();
        });
    }
    _apply_mailchimp_preset();
}

// Overwrites the field of each column, including those the user picked, but leaves the consent
// readings and the date order alone. Without m_bulkChange, each box that changes would rebuild the
// details from a half-applied mapping. With it, one _on_mapping_changed() follows when all boxes
// are set. A column beyond the end of the preset's list is skipped.
void ColumnMappingStep::_apply_mailchimp_preset() {
    m_bulkChange = true;
    const QList<SubscriberField> fields = preset_fields(m_headers, m_profile);
    for (size_t i = 0; i < m_combos.size(); ++i)
        select(m_combos[i], fields.value(qsizetype(i), SubscriberField::SKIP));
    m_bulkChange = false;
    _on_mapping_changed();
}

// Sets the columns back to "(skip)", not to the preset. As no Email column is left, the page is
// then not valid. The update is held back until the end as in _apply_mailchimp_preset().
void ColumnMappingStep::_reset_mappings() {
    m_bulkChange = true;
    for (QComboBox* combo : m_combos)
        select(combo, SubscriberField::SKIP);
    m_bulkChange = false;
    _on_mapping_changed();
}

// Reads the combo boxes afresh at each call, in column order, and leaves out skipped columns. With
// three columns set to Email, skip and Tags, the result has two entries, for columns 0 and 2. So
// use the entry's own column number, not its place in the list, to find a cell. m_combos and
// m_headers run in parallel, which set_columns() ensures.
std::vector<ColumnMapping> ColumnMappingStep::get_mappings() const {
    std::vector<ColumnMapping> out;
    for (size_t i = 0; i < m_combos.size(); ++i) {
        const auto field = SubscriberField(m_combos[i]->currentData().toInt());
        if (field != SubscriberField::SKIP)
            out.push_back({int(i), m_headers[qsizetype(i)], field});
    }
    return out;
}

bool ColumnMappingStep::get_assume_consent() const {
    return m_assumeConsent->isChecked();
}

// Two conditions: the order of the dates is settled, and at least one column is mapped to Email.
// Consent values the program does not recognise do not hold the page back; the notice only warns
// of them.
bool ColumnMappingStep::is_valid() const {
    if (_dates_need_choice() && m_chosenOrder == DateOrder::UNKNOWN)
        return false;
    for (const ColumnMapping& m : get_mappings())
        if (m.field == SubscriberField::EMAIL)
            return true;
    return false;
}

// Built anew from the present mapping and the user's readings, so the details, the notice and the
// status cannot work from an outdated table. The result is the caller's own copy.
ConsentValueTable ColumnMappingStep::consent_table() const {
    return ConsentValueTable::build(m_headers, get_mappings(), m_profile, m_choices);
}

// Takes the page as it stands without checking it, so ask is_valid() first where an Email column
// is needed.
ImportSetup ColumnMappingStep::get_setup() const {
    ImportSetup setup;
    setup.headers = m_headers;
    setup.mappings = get_mappings();
    // The box keeps its tick while it is disabled, so this can be true even when a column decides
    // consent.
    setup.assume_consent = get_assume_consent();
    setup.consent_choices = m_choices;
    // The order in force, not just the user's pick: without a pick it is what the dates themselves
    // prove.
    setup.date_order = _date_order();
    setup.profile = m_profile;
    return setup;
}

namespace {

// The date columns the import reads: those mapped to Consent Date and the consent time columns.
std::vector<int> dateColumns(const QStringList& headers, const std::vector<ColumnMapping>& mappings) {
    std::vector<int> out;
    for (int i = 0; i < headers.size(); ++i) {
        // The mapping is compared by column number, so of two columns with the same header only
        // the mapped one matches here. A consent time column counts by its header alone, even when
        // it is skipped. A column that meets both tests is still added once.
        bool mapped = false;
        for (const ColumnMapping& m : mappings)
            mapped = mapped || (m.column == i && m.field == SubscriberField::CONSENT_DATE);
        if (mapped || SubscriptionStatus::is_consent_time_header(headers[i]))
            out.push_back(i);
    }
    return out;
}

// Adds up the evidence of several columns so that they are judged together: 3 ambiguous dates in
// one and 2 in another make 5, and a day-first date in one counts beside the other's ambiguous
// ones. For each order the first example found is kept, so the note quotes the leftmost column
// that has one. No columns give all zeros.
ImportDateReading::Evidence evidenceOf(const ImportFileProfile& profile, const std::vector<int>& columns) {
    ImportDateReading::Evidence all;
    for (int c : columns) {
        const ImportDateReading::Evidence& e = profile.column(c).dates;
        all.ambiguous += e.ambiguous;
        all.day_first += e.day_first;
        all.month_first += e.month_first;
        all.unread += e.unread;
        if (all.day_first_example.isEmpty())
            all.day_first_example = e.day_first_example;
        if (all.month_first_example.isEmpty())
            all.month_first_example = e.month_first_example;
    }
    return all;
}

QString quoted(const QString& text) {
    return QStringLiteral("\u201c%1\u201d").arg(text.trimmed());
}

QStringList quotedHeaders(const QStringList& headers, const std::vector<int>& columns) {
    QStringList out;
    for (int c : columns)
        out << quoted(headers.value(c));
    return out;
}

} // namespace

// The user's choice comes before the evidence. UNKNOWN stands for no choice made, which is also
// what "(choose)" stores.
DateOrder ColumnMappingStep::_date_order() const {
    if (m_chosenOrder != DateOrder::UNKNOWN)
        return m_chosenOrder;
    return ImportDateReading::proven(evidenceOf(m_profile, dateColumns(m_headers, get_mappings())));
}

// Uses the same evidence as _rebuild_details(), so the page is held back for a date order just
// when the box for choosing it is shown.
bool ColumnMappingStep::_dates_need_choice() const {
    return ImportDateReading::needs_choice(evidenceOf(m_profile, dateColumns(m_headers, get_mappings())));
}

// Discards everything under m_details and builds it again from the present mapping. The old
// widgets are deleted at once, so this must not run from a signal of one of them. That is why the
// consent boxes call only _update_status() and the date box calls _on_mapping_changed_light().
void ColumnMappingStep::_rebuild_details() {
    auto* layout = static_cast<QVBoxLayout*>(m_details->layout());
    // takeAt() hands the item over, and a layout item does not own its widget, so both have to be
    // deleted here.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The box it pointed to has just been deleted with its row, and a new one is made only if the
    // dates need a choice.
    m_dateOrder = nullptr;
    const std::vector<ColumnMapping> mappings = get_mappings();
    const ConsentValueTable table = consent_table();
    if (!table.columns().empty()) {
        auto* group = new QGroupBox(QStringLiteral("Consent Values"), m_details);
        group->setObjectName(QStringLiteral("consentValues"));
        auto* groupLayout = new QVBoxLayout(group);
        for (const ConsentColumn& c : table.columns())
            groupLayout->addWidget(_consent_column_values(c, group));
        layout->addWidget(group);
    }

    QStringList notes;
    const std::vector<int> dates = dateColumns(m_headers, mappings);
    const ImportDateReading::Evidence evidence = evidenceOf(m_profile, dates);
    const QString dateHeaders = quotedHeaders(m_headers, dates).join(QStringLiteral(", "));
    if (!dates.empty() && ImportDateReading::needs_choice(evidence)) {
        auto* row = new QWidget(m_details);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* label = plain_label(QStringLiteral("Dates in %1 can be read day first or month first. They are written:")
                                      .arg(dateHeaders),
                                  row);
        label->setWordWrap(true);
        m_dateOrder = new QComboBox(row);
        m_dateOrder->setObjectName(QStringLiteral("dateOrderCombo"));
        m_dateOrder->setAccessibleName(QStringLiteral("Date order"));
        m_dateOrder->addItem(QStringLiteral("(choose)"), int(DateOrder::UNKNOWN));
        m_dateOrder->addItem(QStringLiteral("day first (31/12/2024)"), int(DateOrder::DAY_FIRST));
        m_dateOrder->addItem(QStringLiteral("month first (12/31/2024)"), int(DateOrder::MONTH_FIRST));
        // Shows again an order chosen before the rebuild. This comes before the connection below,
        // so restoring it does not count as a change.
        m_dateOrder->setCurrentIndex(m_dateOrder->findData(int(m_chosenOrder)));
        label->setBuddy(m_dateOrder);
        // The light update leaves the details alone. A full one would delete this very box while
        // it is still sending its signal.
        connect(m_dateOrder, &QComboBox::currentIndexChanged, this, [this] {
            m_chosenOrder = DateOrder(m_dateOrder->currentData().toInt());
            _on_mapping_changed_light();
        });
        h->addWidget(label, 1);
        h->addWidget(m_dateOrder);
        layout->addWidget(row);
    } else if (!dates.empty() && (evidence.day_first > 0 || evidence.month_first > 0)) {
        // Reached when no choice is needed and at least one date shows its order. The note quotes
        // that date, so the user can check the reading against the file. When both counts are zero
        // there is no such example and nothing is said of the order.
        const bool dayFirst = evidence.day_first > 0;
        notes << QStringLiteral("Dates in %1 are read %2 (%3 shows it).")
                     .arg(dateHeaders, dayFirst ? QStringLiteral("day first") : QStringLiteral("month first"),
                          quoted(dayFirst ? evidence.day_first_example : evidence.month_first_example));
    }
    // Separate from the branches above: unreadable dates are reported beside the order note or
    // under the box for choosing the order.
    if (!dates.empty() && evidence.unread > 0)
        notes << QStringLiteral("%1 dates in %2 cannot be read: those rows will be dated at the import, and the "
                                "summary names them.")
                     .arg(evidence.unread)
                     .arg(dateHeaders);
    for (const ColumnMapping& m : mappings)
        if (m.field == SubscriberField::TAGS)
            notes << QStringLiteral("Tags in %1 are separated by %2.")
                         .arg(quoted(m.header), QStringLiteral("\u201c%1\u201d")
                                                    .arg(ImportTagCells::separator_of(m_profile, m.column)));
    // The notes share one label, a line for each, and without notes no empty label is left on the
    // page.
    if (!notes.isEmpty()) {
        auto* label = plain_label(notes.join(QLatin1Char('\n')), m_details);
        label->setObjectName(QStringLiteral("mappingNotes"));
        label->setWordWrap(true);
        layout->addWidget(label);
    }
}

namespace {

// Past this many values a column's list scrolls and can be searched: a form's free answers run to hundreds.
constexpr int LISTED_BEFORE_SCROLLING = 10;

// Whether the column decides is asked first, so a column of the POSSIBLE kind that does decide is
// headed as the deciding one. The last line is for the remaining columns, which are neither
// deciding nor merely possible.
QString headingOf(const ConsentColumn& c) {
    if (c.decides)
        return QStringLiteral("%1 decides consent").arg(quoted(c.header));
    if (c.kind == ConsentColumn::Kind::POSSIBLE)
        return c.opt_out ? QStringLiteral("%1 may be an opt-out column: a yes reads as has left").arg(quoted(c.header))
                         : QStringLiteral("%1 may be a consent column (not mapped): only the values set to consent "
                                          "or no change keep the assumed consent")
                               .arg(quoted(c.header));
    return QStringLiteral("%1 can take consent away").arg(quoted(c.header));
}

// The same reading, CONSENT, has two labels. In the deciding column it grants consent; in another
// column it can only leave things as they are, so it reads "no change". The stored number is the
// same, and code that reads the box need not know which label was shown.
void fillReadings(QComboBox* combo, const ConsentColumn& c) {
    combo->addItem(c.decides ? QStringLiteral("consent") : QStringLiteral("no change"), int(ConsentReading::CONSENT));
    combo->addItem(QStringLiteral("no consent"), int(ConsentReading::NO_CONSENT));
    combo->addItem(QStringLiteral("has left"), int(ConsentReading::LEFT));
}

} // namespace

// One column's values, each whole, its rows and its reading; a long list scrolls under a search, and every value
// nothing told the program about can be set at once.
QWidget* ColumnMappingStep::_consent_column_values(const ConsentColumn& c, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    auto* head = plain_label(headingOf(c), box);
    head->setWordWrap(true);
    set_themed_style_sheet(head, QStringLiteral("font-weight: bold;"));
    v->addWidget(head);

    // What the search field and the Set button need of a row after this method has returned. The
    // widgets belong to the page; the pointers here are only borrowed.
    struct Row {
        QString key, shown;
        bool known;
        QList<QWidget*> widgets;
        QComboBox* combo;
        QLabel* mark;
    };
    // Shared because the slots below outlive this call. The list is freed when the last slot
    // holding it is gone, which happens when the widgets are deleted.
    auto rows = std::make_shared<std::vector<Row>>();
    // Counts the rows the loop below will show, so this test and that loop's skip must stay in
    // step. Values found in no row are left out, except the empty cell of a deciding column. In
    // such a column, "yes" with 5 rows, "no" with none and an empty cell with none give 2. Ten
    // listed values still fit without scrolling; the eleventh brings the search field.
    int listed = 0;
    for (const ConsentValue& value : c.values)
        listed += value.rows > 0 || (value.key.isEmpty() && c.decides) ? 1 : 0;
    const bool many = listed > LISTED_BEFORE_SCROLLING;

    QLineEdit* search = nullptr;
    if (many) {
        auto* searchLabel = plain_label(QStringLiteral("Find a value:"), box);
        search = new QLineEdit(box);
        search->setObjectName(QStringLiteral("consentSearch_%1").arg(c.column));
        search->setClearButtonEnabled(true);
        name_by_label(searchLabel, search);
        search->setAccessibleName(QStringLiteral("Find a value of %1").arg(c.header.trimmed()));
        v->addWidget(labelled_field(searchLabel, search, box));
    }

    auto* listHost = new QWidget(box);
    auto* grid = new QGridLayout(listHost);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    for (const ConsentValue& value : c.values) {
        if (value.rows == 0 && !(value.key.isEmpty() && c.decides))
            continue;
        // The whole value, wrapped: answers that begin alike must not read alike.
        auto* label = plain_label(value.shown, listHost);
        label->setWordWrap(true);
        label->setToolTip(value.shown);
        // With the width hint ignored, a long answer wraps instead of widening the page. The
        // minimum of about 16 characters keeps the column from shrinking to nothing.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setMinimumWidth(label->fontMetrics().averageCharWidth() * 16);
        auto* count =
            plain_label(value.rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(value.rows), listHost);
        auto* combo = new QComboBox(listHost);
        // Numbered by the row shown, not by the place in c.values, as skipped values take no
        // number.
        combo->setObjectName(QStringLiteral("consentValue_%1_%2").arg(c.column).arg(row));
        fillReadings(combo, c);
        // Set before the connections below, so that showing the current reading is not recorded as
        // the user's choice.
        combo->setCurrentIndex(combo->findData(int(value.reading)));
        // Heard as the column and the value it decides, never as its setting alone: on Linux a combo box is named
        // by the label tied to it.
        label->setBuddy(combo);
        label->setAccessibleName(QStringLiteral("%1: %2").arg(c.header.trimmed(), value.shown));
        combo->setAccessibleName(label->accessibleName());
        combo->setAccessibleDescription(count->text());
        auto* mark = plain_label(value.known ? QString() : QStringLiteral("Not recognised: choose what it means"),
                                 listHost);
        mark->setWordWrap(true);
        set_themed_style_sheet(mark, QStringLiteral("color: #a04000; font-weight: bold;"));
        grid->addWidget(label, row, 0);
        grid->addWidget(count, row, 1);
        grid->addWidget(combo, row, 2);
        grid->addWidget(mark, row, 3);
        // Copied for the slot below: c and value belong to a table that _rebuild_details() drops
        // when it returns, while the slot lives as long as the box.
        const int column = c.column;
        const QString key = value.key;
        // Picked from the list, even where it was the preset, a reading is the user's and stays.
        const auto choose = [this, combo, mark, column, key] {
            // Filed by column number and then by value, so the choice is found again when the
            // details are rebuilt. Only the status is refreshed, because a rebuild would delete
            // this box in the middle of its own signal.
            m_choices[column][key] = ConsentReading(combo->currentData().toInt());
            mark->clear();
            _update_status();
        };
        // Both signals are needed: currentIndexChanged is silent when the shown item is picked
        // again, and activated is silent when code changes the index. A pick that changes the item
        // fires both, and the second run stores the same reading again.
        connect(combo, &QComboBox::currentIndexChanged, this, choose);
        connect(combo, &QComboBox::activated, this, choose);
        rows->push_back({key, value.shown, value.known, {label, count, combo, mark}, combo, mark});
        ++row;
    }
    // Spare width goes 3 to 2 to the value and the mark, the two that wrap; the count and the box
    // get no share.
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(3, 2);

    if (many) {
        auto* scroll = new QScrollArea(box);
        scroll->setObjectName(QStringLiteral("consentValueList_%1").arg(c.column));
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // As wide as the page is, never wider: the answers wrap.
        scroll->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The scroll area takes ownership of listHost, which until now belonged to box.
        scroll->setWidget(listHost);
        // The first row exists, since this branch needs more than ten. A line is the height of a
        // combo box or two lines of text, whichever is more: with a 26 pixel box and a line
        // spacing of 17 it is 34, so the list is between 204 and 340 pixels high.
        const int line = std::max(rows->front().combo->sizeHint().height(), fontMetrics().lineSpacing() * 2);
        scroll->setMinimumHeight(line * 6);
        scroll->setMaximumHeight(line * LISTED_BEFORE_SCROLLING);
        v->addWidget(scroll);
        // Matches anywhere in the value and ignores case, so "yes" finds "Yes, please"; a blank
        // search shows all rows again. The four widgets of a row are hidden together, so that no
        // part is left behind. Filtering changes only what is seen: a hidden value keeps its
        // reading, and the Set button below still reaches it.
        connect(search, &QLineEdit::textChanged, listHost, [rows](const QString& text) {
            const QString wanted = text.trimmed();
            for (const Row& r : *rows) {
                const bool shown = wanted.isEmpty() || r.shown.contains(wanted, Qt::CaseInsensitive);
                for (QWidget* w : r.widgets)
                    w->setVisible(shown);
            }
        });
    } else {
        v->addWidget(listHost);
    }

    // With a single row its own box does the job, so the shared control appears only from two rows
    // on, and only if one of them is not recognised.
    const bool unknown = std::any_of(rows->begin(), rows->end(), [](const Row& r) { return !r.known; });
    if (unknown && rows->size() > 1) {
        auto* allLabel = plain_label(QStringLiteral("Set every value not yet set to:"), box);
        auto* all = new QComboBox(box);
        all->setObjectName(QStringLiteral("consentAll_%1").arg(c.column));
        fillReadings(all, c);
        // Starts on the cautious reading, so that pressing Set without picking one does not grant
        // consent.
        all->setCurrentIndex(all->findData(int(ConsentReading::NO_CONSENT)));
        name_by_label(allLabel, all);
        all->setAccessibleName(QStringLiteral("Set every value of %1 not yet set to").arg(c.header.trimmed()));
        auto* set = new QPushButton(QStringLiteral("Set"), box);
        set->setObjectName(QStringLiteral("consentAllButton_%1").arg(c.column));
        set->setAccessibleName(all->accessibleName());
        // In a dialog, Enter pressed in a field such as the search could otherwise trigger this
        // button and set many values at once.
        set->setAutoDefault(false);
        auto* h = new QHBoxLayout;
        h->addWidget(allLabel);
        h->addWidget(all);
        h->addWidget(set);
        h->addStretch();
        v->addLayout(h);
        const int column = c.column;
        connect(set, &QPushButton::clicked, this, [this, rows, all, column] {
            const auto reading = ConsentReading(all->currentData().toInt());
            // Only what neither the program nor the user has set: a value the user chose stays chosen.
            for (Row& r : *rows) {
                // Say "yes" is recognised, "maybe" was picked by the user and "ask me" is neither:
                // only "ask me" is set. value() is used for the test because operator[] would add
                // an empty entry for the column.
                if (r.known || m_choices.value(column).contains(r.key))
                    continue;
                // Keeps the row's own slot from running, which would refresh the status once for
                // each row. What that slot does is therefore done by hand in the next lines, with
                // one refresh after the loop.
                const QSignalBlocker blocker(r.combo);
                r.combo->setCurrentIndex(r.combo->findData(int(reading)));
                m_choices[column][r.key] = reading;
                r.mark->clear();
            }
            _update_status();
        });
    }
    return box;
}

// For a change that leaves the columns' fields alone, such as the date order: the same report as
// _on_mapping_changed(), without rebuilding the details or the tab order.
void ColumnMappingStep::_on_mapping_changed_light() {
    _update_status();
    QMap<QString, QString> mapping;
    for (const ColumnMapping& m : get_mappings())
        mapping.insert(m.header, toString(m.field));
    emit mapping_changed(mapping);
}

// By default the Tab key follows the order of creation, and the details are made after the consent
// box although they stand above it. The chain puts them back in the order of the page: presets,
// column boxes, details, consent box. It has to be set again after each rebuild, as the new
// widgets know nothing of the old order.
void ColumnMappingStep::_set_tab_order() {
    QList<QWidget*> chain{m_mailchimpButton, m_resetButton};
    for (QComboBox* combo : m_combos)
        chain << combo;
    // Labels and plain containers do not take focus by Tab and are left out.
    for (QWidget* w : m_details->findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus)
            chain << w;
    chain << m_assumeConsent;
    // Each call places the second widget right after the first, so the pairs must be linked from
    // front to back.
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// The order matters: the tab chain needs the new details, and the signal goes out last, so that a
// slot asking is_valid() or get_setup() finds the page up to date.
void ColumnMappingStep::_on_mapping_changed() {
    _rebuild_details();
    _set_tab_order();
    _update_status();
    // Keyed by header text, with skipped columns absent. For column numbers use get_mappings().
    QMap<QString, QString> mapping;
    for (const ColumnMapping& m : get_mappings())
        mapping.insert(m.header, toString(m.field));
    emit mapping_changed(mapping);
}

// Returns the text as of the last _update_status(), not one worked out on the spot.
QString ColumnMappingStep::consent_notice() const {
    return m_consentNotice->text();
}

// Works out the notice, then the status line, from the present mapping and readings. It changes
// texts, colours and the enabled state of the consent box but creates and deletes no widgets, so
// slots inside the details may call it.
void ColumnMappingStep::_update_status() {
    const ConsentValueTable table = consent_table();
    const ConsentColumn* decider = table.deciding_column();
    const bool assume = m_assumeConsent->isChecked();
    // The box is for a file that says nothing of consent: where a column decides, it plays no part.
    m_assumeConsent->setEnabled(!decider);
    // The two lists may overlap: a possible column that does not decide is in both. possible
    // serves the notice when nothing decides, takingAway the sentence added when a column does.
    QStringList takingAway, possible;
    for (const ConsentColumn& c : table.columns()) {
        if (c.kind == ConsentColumn::Kind::POSSIBLE)
            possible << QStringLiteral("\u201c%1\u201d").arg(c.header.trimmed());
        if (!c.decides)
            takingAway << QStringLiteral("\u201c%1\u201d").arg(c.header.trimmed());
    }
    // The first case that fits gives the text: a status column that decides and is not a time
    // column, then any other deciding column, then only possible columns, then none. The box
    // matters in the last two alone. With one possible column "Opt out" and the box ticked,
    // everyone is announced as consenting except those that column marks as out.
    QString notice;
    if (decider && decider->kind == ConsentColumn::Kind::STATUS && !decider->time)
        notice = QStringLiteral("The file's \u201c%1\u201d column decides consent: only rows whose value is set to "
                                "consent below will be marked as consenting, whatever the box says.")
                     .arg(decider->header.trimmed());
    else if (decider)
        notice = QStringLiteral("The \u201c%1\u201d column decides consent: only rows whose value is set to consent "
                                "below will be marked as consenting; an empty cell is no consent unless you set it.")
                     .arg(decider->header.trimmed());
    else if (!possible.isEmpty())
        notice = assume ? QStringLiteral("No column is mapped to Consent: every imported subscriber will be marked as "
                                         "consenting, except those %1 marks as out (see below).")
                              .arg(possible.join(QStringLiteral(", ")))
                        : QStringLiteral("No column is mapped to Consent: no imported subscriber will be marked as "
                                         "consenting.");
    else
        notice = assume ? QStringLiteral("No column is mapped to Consent: every imported subscriber will be marked as "
                                         "consenting.")
                        : QStringLiteral("No column is mapped to Consent: no imported subscriber will be marked as "
                                         "consenting.");
    if (decider && !takingAway.isEmpty())
        notice += QStringLiteral(" Rows whose value in %1 is set to no consent or has left below will not be marked "
                                 "as consenting.")
                      .arg(takingAway.join(QStringLiteral(", ")));
    // Adds up rows, not distinct values: "maybe" in 3 rows and "?" in 2 give 5 and the plural
    // text. Columns that neither decide nor are possible ones are left out, so their unrecognised
    // values raise no warning here.
    int unknownRows = 0;
    for (const ConsentColumn& c : table.columns())
        for (const ConsentValue& v : c.values)
            if (!v.known && (c.decides || c.kind == ConsentColumn::Kind::POSSIBLE))
                unknownRows += v.rows;
    if (unknownRows > 0)
        notice += (unknownRows == 1 ? QStringLiteral(" 1 row holds a value the program does not recognise: it will "
                                                     "not be marked as consenting unless you set its value to consent.")
                                    : QStringLiteral(" %1 rows hold values the program does not recognise: they will "
                                                     "not be marked as consenting unless you set their values to "
                                                     "consent.")
                                          .arg(unknownRows));
    m_consentNotice->setText(notice);
    // Bold where the whole file is decided by the box alone.
    set_themed_style_sheet(m_consentNotice, decider || !possible.isEmpty()
                                                ? QStringLiteral("color: #2c3e50;")
                                                : QStringLiteral("color: #a04000; font-weight: bold;"));

    // The reasons follow the order of the tests in is_valid(). If both the date order and the
    // Email column are missing, the dates are asked for first, and the last branch is left with
    // the missing Email column as the only cause.
    if (is_valid()) {
        m_statusLabel->setText(QStringLiteral("Mapping valid - Email column mapped"));
        set_themed_style_sheet(m_statusLabel, QStringLiteral("color: #27ae60;"));
    } else if (_dates_need_choice() && m_chosenOrder == DateOrder::UNKNOWN) {
        m_statusLabel->setText(QStringLiteral("Please choose how the dates are written"));
        set_themed_style_sheet(m_statusLabel, QStringLiteral("color: #e74c3c;"));
    } else {
        m_statusLabel->setText(QStringLiteral("Please map an Email column"));
        set_themed_style_sheet(m_statusLabel, QStringLiteral("color: #e74c3c;"));
    }
}

} // namespace vonnel

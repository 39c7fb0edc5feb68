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
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

namespace {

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
    auto* mailchimp = new QPushButton(QStringLiteral("MailChimp"), this);
    mailchimp->setObjectName(QStringLiteral("mailchimpButton"));
    auto* reset = new QPushButton(QStringLiteral("Reset"), this);
    reset->setObjectName(QStringLiteral("resetButton"));
    presets->addWidget(mailchimp);
    presets->addWidget(reset);
    presets->addStretch();
    layout->addLayout(presets);
    connect(mailchimp, &QPushButton::clicked, this, &ColumnMappingStep::_apply_mailchimp_preset);
    connect(reset, &QPushButton::clicked, this, &ColumnMappingStep::_reset_mappings);

    auto* gridHost = new QWidget(this);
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

void ColumnMappingStep::set_columns(const QStringList& headers, const QStringList& sample,
                                    const ImportFileProfile& profile) {
    m_profile = profile;
    m_choices.clear();
    m_chosenOrder = DateOrder::UNKNOWN;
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
        combo->setObjectName(QStringLiteral("mapping_%1").arg(i));
        for (const auto& [label, field] : choices())
            combo->addItem(label, int(field));
        QString value = sample.value(i);
        if (value.size() > 40)
            value = value.left(37) + QStringLiteral("...");
        auto* sampleLabel = plain_label(value, host);
        set_themed_style_sheet(sampleLabel, QStringLiteral("color: grey; font-style: italic;"));
        m_grid->addWidget(name, row, 0);
        m_grid->addWidget(arrow, row, 1);
        m_grid->addWidget(combo, row, 2);
        m_grid->addWidget(sampleLabel, row, 3);
        m_rowWidgets.insert(m_rowWidgets.end(), {name, arrow, combo, sampleLabel});
        m_combos.push_back(combo);
        connect(combo, &QComboBox::currentIndexChanged, this, [this] {
            if (!m_bulkChange)
                _on_mapping_changed();
        });
    }
    _apply_mailchimp_preset();
}

void ColumnMappingStep::_apply_mailchimp_preset() {
    m_bulkChange = true;
    const QList<SubscriberField> fields = preset_fields(m_headers, m_profile);
    for (size_t i = 0; i < m_combos.size(); ++i)
        select(m_combos[i], fields.value(qsizetype(i), SubscriberField::SKIP));
    m_bulkChange = false;
    _on_mapping_changed();
}

void ColumnMappingStep::_reset_mappings() {
    m_bulkChange = true;
    for (QComboBox* combo : m_combos)
        select(combo, SubscriberField::SKIP);
    m_bulkChange = false;
    _on_mapping_changed();
}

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

bool ColumnMappingStep::is_valid() const {
    if (_dates_need_choice() && m_chosenOrder == DateOrder::UNKNOWN)
        return false;
    for (const ColumnMapping& m : get_mappings())
        if (m.field == SubscriberField::EMAIL)
            return true;
    return false;
}

ConsentValueTable ColumnMappingStep::consent_table() const {
    return ConsentValueTable::build(m_headers, get_mappings(), m_profile, m_choices);
}

ImportSetup ColumnMappingStep::get_setup() const {
    ImportSetup setup;
    setup.headers = m_headers;
    setup.mappings = get_mappings();
    setup.assume_consent = get_assume_consent();
    setup.consent_choices = m_choices;
    setup.date_order = _date_order();
    setup.profile = m_profile;
    return setup;
}

namespace {

// The date columns the import reads: those mapped to Consent Date and the consent time columns.
std::vector<int> dateColumns(const QStringList& headers, const std::vector<ColumnMapping>& mappings) {
    std::vector<int> out;
    for (int i = 0; i < headers.size(); ++i) {
        bool mapped = false;
        for (const ColumnMapping& m : mappings)
            mapped = mapped || (m.column == i && m.field == SubscriberField::CONSENT_DATE);
        if (mapped || SubscriptionStatus::is_consent_time_header(headers[i]))
            out.push_back(i);
    }
    return out;
}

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

DateOrder ColumnMappingStep::_date_order() const {
    if (m_chosenOrder != DateOrder::UNKNOWN)
        return m_chosenOrder;
    return ImportDateReading::proven(evidenceOf(m_profile, dateColumns(m_headers, get_mappings())));
}

bool ColumnMappingStep::_dates_need_choice() const {
    return ImportDateReading::needs_choice(evidenceOf(m_profile, dateColumns(m_headers, get_mappings())));
}

void ColumnMappingStep::_rebuild_details() {
    auto* layout = static_cast<QVBoxLayout*>(m_details->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_dateOrder = nullptr;
    const std::vector<ColumnMapping> mappings = get_mappings();
    const ConsentValueTable table = consent_table();
    if (!table.columns().empty()) {
        auto* group = new QGroupBox(QStringLiteral("Consent Values"), m_details);
        group->setObjectName(QStringLiteral("consentValues"));
        auto* grid = new QGridLayout(group);
        int row = 0;
        for (const ConsentColumn& c : table.columns()) {
            QString what;
            if (c.decides)
                what = QStringLiteral("%1 decides consent").arg(quoted(c.header));
            else if (c.kind == ConsentColumn::Kind::POSSIBLE)
                what = c.opt_out ? QStringLiteral("%1 may be an opt-out column (not mapped): a yes reads as has left")
                                       .arg(quoted(c.header))
                                 : QStringLiteral("%1 may be a consent column (not mapped): only the values set to "
                                                  "consent or no change keep the assumed consent")
                                       .arg(quoted(c.header));
            else
                what = QStringLiteral("%1 can take consent away").arg(quoted(c.header));
            auto* head = plain_label(what, group);
            head->setWordWrap(true);
            set_themed_style_sheet(head, QStringLiteral("font-weight: bold;"));
            grid->addWidget(head, row++, 0, 1, 4);
            for (const ConsentValue& v : c.values) {
                if (v.rows == 0 && !(v.key.isEmpty() && c.decides))
                    continue;
                auto* value = plain_label(v.shown.size() > 40 ? v.shown.left(39) + QChar(0x2026) : v.shown, group);
                value->setWordWrap(true);
                grid->addWidget(value, row, 0);
                grid->addWidget(plain_label(v.rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(v.rows),
                                            group),
                                row, 1);
                auto* combo = new QComboBox(group);
                combo->setObjectName(QStringLiteral("consentValue_%1_%2").arg(c.column).arg(row));
                combo->setAccessibleName(QStringLiteral("%1 %2").arg(c.header.trimmed(), v.shown));
                combo->addItem(c.decides ? QStringLiteral("consent") : QStringLiteral("no change"),
                               int(ConsentReading::CONSENT));
                combo->addItem(QStringLiteral("no consent"), int(ConsentReading::NO_CONSENT));
                combo->addItem(QStringLiteral("has left"), int(ConsentReading::LEFT));
                combo->setCurrentIndex(combo->findData(int(v.reading)));
                grid->addWidget(combo, row, 2);
                auto* mark = plain_label(v.known ? QString() : QStringLiteral("Not recognised: choose what it means"),
                                         group);
                mark->setWordWrap(true);
                set_themed_style_sheet(mark, QStringLiteral("color: #a04000; font-weight: bold;"));
                grid->addWidget(mark, row, 3);
                const int column = c.column;
                const QString key = v.key;
                connect(combo, &QComboBox::currentIndexChanged, this, [this, combo, mark, column, key] {
                    m_choices[column][key] = ConsentReading(combo->currentData().toInt());
                    mark->clear();
                    _update_status();
                });
                ++row;
            }
        }
        grid->setColumnStretch(3, 1);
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
        m_dateOrder->setCurrentIndex(m_dateOrder->findData(int(m_chosenOrder)));
        label->setBuddy(m_dateOrder);
        connect(m_dateOrder, &QComboBox::currentIndexChanged, this, [this] {
            m_chosenOrder = DateOrder(m_dateOrder->currentData().toInt());
            _on_mapping_changed_light();
        });
        h->addWidget(label, 1);
        h->addWidget(m_dateOrder);
        layout->addWidget(row);
    } else if (!dates.empty() && (evidence.day_first > 0 || evidence.month_first > 0)) {
        const bool dayFirst = evidence.day_first > 0;
        notes << QStringLiteral("Dates in %1 are read %2 (%3 shows it).")
                     .arg(dateHeaders, dayFirst ? QStringLiteral("day first") : QStringLiteral("month first"),
                          quoted(dayFirst ? evidence.day_first_example : evidence.month_first_example));
    }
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
    if (!notes.isEmpty()) {
        auto* label = plain_label(notes.join(QLatin1Char('\n')), m_details);
        label->setObjectName(QStringLiteral("mappingNotes"));
        label->setWordWrap(true);
        layout->addWidget(label);
    }
}

void ColumnMappingStep::_on_mapping_changed_light() {
    _update_status();
    QMap<QString, QString> mapping;
    for (const ColumnMapping& m : get_mappings())
        mapping.insert(m.header, toString(m.field));
    emit mapping_changed(mapping);
}

void ColumnMappingStep::_on_mapping_changed() {
    _rebuild_details();
    _update_status();
    QMap<QString, QString> mapping;
    for (const ColumnMapping& m : get_mappings())
        mapping.insert(m.header, toString(m.field));
    emit mapping_changed(mapping);
}

QString ColumnMappingStep::consent_notice() const {
    return m_consentNotice->text();
}

void ColumnMappingStep::_update_status() {
    const ConsentValueTable table = consent_table();
    const ConsentColumn* decider = table.deciding_column();
    const bool assume = m_assumeConsent->isChecked();
    // The box is for a file that says nothing of consent: where a column decides, it plays no part.
    m_assumeConsent->setEnabled(!decider);
    QStringList leaving, possible;
    for (const QString& header : m_headers)
        if (SubscriptionStatus::is_leaving_header(header))
            leaving << QStringLiteral("\u201c%1\u201d").arg(header.trimmed());
    for (const ConsentColumn& c : table.columns())
        if (c.kind == ConsentColumn::Kind::POSSIBLE)
            possible << QStringLiteral("\u201c%1\u201d").arg(c.header.trimmed());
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
    if (!leaving.isEmpty())
        notice += QStringLiteral(" Rows with a value in %1 will never be marked as consenting.")
                      .arg(leaving.join(QStringLiteral(", ")));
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

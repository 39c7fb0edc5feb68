#include "ui/wizards/column_mapping_step.h"

#include "services/subscription_status.h"
#include "ui/components/plain_label.h"
#include "ui/components/tab_order.h"
#include "ui/components/theme_colours.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vonnel {

namespace {

const QList<QPair<QString, SubscriberField>>& choices() {
    static const QList<QPair<QString, SubscriberField>> c{{QStringLiteral("(skip)"), SubscriberField::SKIP},
                                                          {QStringLiteral("Email Address"), SubscriberField::EMAIL},
                                                          {QStringLiteral("Full Name"), SubscriberField::NAME},
                                                          {QStringLiteral("First Name"), SubscriberField::FIRST_NAME},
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

    auto* scroll = new QScrollArea(this);
    keep_focus_in_view(scroll); // Tab goes to what it holds, which it scrolls into view
    scroll->setWidgetResizable(true);
    auto* gridHost = new QWidget(scroll);
    m_grid = new QGridLayout(gridHost);
    const QStringList heads{QStringLiteral("CSV Column"), QString(), QStringLiteral("Map To"),
                            QStringLiteral("Sample Value")};
    for (int i = 0; i < heads.size(); ++i) {
        auto* head = new QLabel(heads[i], gridHost);
        set_themed_style_sheet(head, QStringLiteral("font-weight: bold;"));
        m_grid->addWidget(head, 0, i);
    }
    m_grid->setRowStretch(1000, 1);
    scroll->setWidget(gridHost);
    layout->addWidget(scroll, 1);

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
}

void ColumnMappingStep::set_columns(const QStringList& headers, const QStringList& sample) {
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
    const QList<SubscriberField> fields = preset_fields(m_headers);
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
    for (const ColumnMapping& m : get_mappings())
        if (m.field == SubscriberField::EMAIL)
            return true;
    return false;
}

void ColumnMappingStep::_on_mapping_changed() {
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
    bool consentColumn = false;
    for (const ColumnMapping& m : get_mappings())
        consentColumn = consentColumn || m.field == SubscriberField::CONSENT;
    const bool assume = m_assumeConsent->isChecked();
    // Columns in which the file says itself who is subscribed decide, whatever they are mapped to.
    QStringList status, leaving;
    for (const QString& header : m_headers) {
        if (SubscriptionStatus::is_status_header(header))
            status << QStringLiteral("\u201c%1\u201d").arg(header.trimmed());
        if (SubscriptionStatus::is_leaving_header(header))
            leaving << QStringLiteral("\u201c%1\u201d").arg(header.trimmed());
    }
    QString notice;
    if (!status.isEmpty())
        notice = QStringLiteral("The file's %1 column decides consent: only rows it shows as subscribed (%2) will be "
                                "marked as consenting, whatever the mapping or the box says.")
                     .arg(status.join(QStringLiteral(", ")),
                          SubscriptionStatus::SUBSCRIBED_VALUES().join(QStringLiteral(", ")));
    else if (!consentColumn)
        notice = assume ? QStringLiteral("No column is mapped to Consent: every imported subscriber will be marked as "
                                         "consenting.")
                        : QStringLiteral("No column is mapped to Consent: no imported subscriber will be marked as "
                                         "consenting.");
    else
        notice = assume ? QStringLiteral("Rows whose consent cell is empty will be marked as consenting; the other "
                                         "rows keep the consent in their cell.")
                        : QStringLiteral("Rows whose consent cell is empty will be marked as not consenting; the other "
                                         "rows keep the consent in their cell.");
    if (!leaving.isEmpty())
        notice += QStringLiteral(" Rows with a value in %1 will never be marked as consenting.")
                      .arg(leaving.join(QStringLiteral(", ")));
    m_consentNotice->setText(notice);
    // Bold where the whole file is decided by the box alone.
    set_themed_style_sheet(m_consentNotice, consentColumn || !status.isEmpty()
                                                ? QStringLiteral("color: #2c3e50;")
                                                : QStringLiteral("color: #a04000; font-weight: bold;"));

    if (is_valid()) {
        m_statusLabel->setText(QStringLiteral("Mapping valid - Email column mapped"));
        set_themed_style_sheet(m_statusLabel, QStringLiteral("color: #27ae60;"));
    } else {
        m_statusLabel->setText(QStringLiteral("Please map an Email column"));
        set_themed_style_sheet(m_statusLabel, QStringLiteral("color: #e74c3c;"));
    }
}

} // namespace vonnel

/*
 * Builds the sender and preferences tabs and restyles the settings page when the font size or
 * theme changes. Builders store their widgets in members that the styling methods use later, so
 * styling has to cope with a page that is only partly built. applyThemeColours first runs
 * applyScaledSizes, then recolours the API key link and every label marked as a hint. Hints carry
 * their special styling as dynamic properties, because their whole style sheet is rewritten on
 * each pass. The header preview is worked out from the three sender fields, and the theme preview
 * goes straight to the theme manager.
 */
#include "ui/settings/settings_view.h"

#include "models/database.h"
#include "services/batch_config.h"
#include "services/credential_store.h"
#include "services/email_provider.h"
#include "services/email_sender_protocol.h"
#include "services/retry_policy.h"
#include "services/settings_manager.h"
#include "ui/components/card_selection_group.h"
#include "ui/components/configuration_path_banner.h"
#include "ui/components/message_box.h"
#include "ui/components/plain_tool_tip.h"
#include "ui/components/provider_card.h"
#include "ui/components/tab_order.h"
#include "ui/components/text_size.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "ui/components/wrapping_label.h"
#include "ui/settings/imap_test_worker.h"
#include "ui/settings/port_spin_box.h"
#include "ui/settings/secret_redaction.h"
#include "ui/settings/settings_widgets.h"
#include "ui/settings/smtp_test_worker.h"
#include "ui/settings/unstored_secrets.h"
#include "utils/logging.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace vonnel {

using namespace settings_widgets;

// Reapplies the sizes and style sheets that depend on the font scale. It can run repeatedly, as
// each call replaces the previous style sheets instead of adding to them.
void SettingsView::applyScaledSizes() {
    // The save button stands for a built page. m_storageBadge and m_title are used below without a
    // check of their own, so both must exist by the time m_saveButton does.
    if (!m_saveButton)
        return;
    // The badge's colour lives in its badgeColour property, so restyling for a new size keeps the
    // colour last stored there. %1 is used for both text and border, and %2 for both the vertical
    // padding and the corner radius.
    set_themed_style_sheet(m_storageBadge, QStringLiteral("color: %1; border: 1px solid %1; padding: %2px %3px; "
                                                          "border-radius: %2px;")
                                               .arg(m_storageBadge->property("badgeColour").toString())
                                               .arg(scaled(4))
                                               .arg(scaled(8)));
    set_themed_style_sheet(
        m_saveButton,
        QStringLiteral("QPushButton { background-color: #3498db; color: white; font-weight: bold; padding: %1px %2px; "
                       "border: none; border-radius: %3px; }"
                       "QPushButton:hover { background-color: #2980b9; }"
                       "QPushButton:pressed { background-color: #1c5980; }")
            .arg(scaled(8))
            .arg(scaled(24))
            .arg(scaled(4)));
    // The address box and the preview belong to the sender tab and may not exist yet, so each is
    // checked separately. The height must match the one given in buildSenderTab.
    if (m_orgAddress)
        m_orgAddress->setFixedHeight(scaled(100));
    if (m_senderPreview)
        set_themed_style_sheet(m_senderPreview, QStringLiteral("padding: %1px; background-color: #f8f9fa; "
                                                               "color: #2c3e50; border-radius: %2px;")
                                                    .arg(scaled(12))
                                                    .arg(scaled(4)));
    // The title picks its own colour for each theme here, so it uses setStyleSheet directly, and
    // resolve_text_sizes handles the em size first. Any theme other than DARK, "system" included,
    // gets the dark text meant for a light window.
    m_title->setStyleSheet(resolve_text_sizes(
        QStringLiteral("font-size: 1.5em; font-weight: bold; color: %1;")
            .arg(m_theme->get_theme() == ThemeMode::DARK ? QStringLiteral("#ecf0f1") : QStringLiteral("#2c3e50"))));
}

// Creates the sender fields and the header preview, stores them in members and returns the content
// wrapped in a scroll area. The three identity fields have to be created before the closing
// updateSenderPreview call, which reads them all.
QWidget* SettingsView::buildSenderTab() {
    auto* content = new QWidget;
    auto* layout = tabLayout(content);

    auto* org = new QGroupBox(QStringLiteral("Organization"), content);
    auto* orgForm = new QFormLayout(org);
    m_orgName = lineEdit(org, "orgNameEdit", QStringLiteral("Your Nonprofit Name"));
    orgForm->addRow(QStringLiteral("Organization Name:"), m_orgName);
    m_orgAddress = new QPlainTextEdit(org);
    m_orgAddress->setTabChangesFocus(true); // Tab moves on to the next field, as in every other field
    m_orgAddress->setObjectName(QStringLiteral("orgAddressEdit"));
    m_orgAddress->setFixedHeight(scaled(100));
    m_orgAddress->setTabChangesFocus(true);
    m_orgAddress->setPlaceholderText(QStringLiteral("123 Main Street\nSuite 456\nAnytown, CA 90210"));
    m_orgAddress->setToolTip(QStringLiteral("Physical address required by CAN-SPAM for email compliance.\n"
                                            "Enter on multiple lines as you would on an envelope."));
    orgForm->addRow(QStringLiteral("Organization Address:"), m_orgAddress);
    layout->addWidget(org);

    auto* identity = new QGroupBox(QStringLiteral("Sender Identity"), content);
    auto* idForm = new QFormLayout(identity);
    m_fromName = lineEdit(identity, "fromNameEdit", QStringLiteral("Newsletter Team"));
    idForm->addRow(QStringLiteral("From Name:"), m_fromName);
    m_fromEmail = lineEdit(identity, "fromEmailEdit", sampleSender());
    idForm->addRow(QStringLiteral("From Email:"), m_fromEmail);
    m_replyTo = lineEdit(identity, "replyToEdit", QStringLiteral("Same as From Email if blank"));
    idForm->addRow(QStringLiteral("Reply-To Email:"), m_replyTo);
    layout->addWidget(identity);

    auto* preview = new QGroupBox(QStringLiteral("Email Header Preview"), content);
    auto* previewLayout = new QVBoxLayout(preview);
    m_senderPreview = new WrappingLabel(preview);
    m_senderPreview->setObjectName(QStringLiteral("senderPreview"));
    // The system's fixed-width font brings its own size, so the application's point size is copied
    // onto it to keep the preview as large as the text around it.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(QApplication::font().pointSize());
    m_senderPreview->setFont(mono);
    previewLayout->addWidget(m_senderPreview);
    layout->addWidget(preview);

    auto* tip = hint(QStringLiteral("Tip: Use a recognizable sender name so recipients know who you are. Avoid generic "
                                    "names like 'noreply' which can reduce engagement."),
                     content, "senderTip");
    // The padding is stored as a property because applyThemeColours rebuilds each hint's style
    // sheet; padding set directly on the label would be lost at the next theme change.
    tip->setProperty("hintExtra", QStringLiteral(" padding: %1px;").arg(scaled(8)));
    // An explicit false keeps this tip at normal text size. Leaving the property unset would count
    // as true and make it small.
    tip->setProperty("hintSize", false);
    layout->addWidget(tip);
    layout->addStretch();
    // Gives the label its first text. With all three fields empty it shows the name "Newsletter"
    // and the sample address, which also serves as Reply-To.
    updateSenderPreview();
    return scrollTab(content, this);
}

// Creates the preferences tab from top to bottom: display options that can be edited, sending
// figures for information only, compliance boxes and the database location with its export button.
// Values here are starting values; this method loads no saved settings.
QWidget* SettingsView::buildPreferencesTab() {
    auto* content = new QWidget;
    auto* layout = tabLayout(content);

    auto* access = new QGroupBox(QStringLiteral("Accessibility"), content);
    auto* accessForm = new QFormLayout(access);
    m_fontSize = spinBox(access, "fontSizeSpin", SettingsManager::MIN_FONT_SIZE, SettingsManager::MAX_FONT_SIZE,
                         SettingsManager::DEFAULT_FONT_SIZE, QStringLiteral(" pt"));
    m_fontSize->setToolTip(QStringLiteral("Font size for the application (10-32 points)"));
    accessForm->addRow(QStringLiteral("Font Size:"), m_fontSize);
    m_themeCombo = new QComboBox(access);
    m_themeCombo->setObjectName(QStringLiteral("themeCombo"));
    // The order matters: _on_preview casts the chosen index straight to ThemeMode, so the entries
    // must stay in the order of that enum's values.
    m_themeCombo->addItems({QStringLiteral("System Default"), QStringLiteral("Light"), QStringLiteral("Dark")});
    m_themeCombo->setToolTip(QStringLiteral("Application color theme"));
    accessForm->addRow(QStringLiteral("Theme:"), m_themeCombo);
    m_previewButton = button(QStringLiteral("Preview Changes"), access, "previewButton", true);
    m_previewButton->setToolTip(QStringLiteral("Apply changes temporarily to preview them"));
    accessForm->addRow(m_previewButton);
    layout->addWidget(access);

    // The figures every send path uses, read from the code that sends; none can be changed.
    auto* defaults = new QGroupBox(QStringLiteral("Email Defaults"), content);
    auto* defaultsForm = new QFormLayout(defaults);
    // Makes one read-only figure. Plain text format stops Qt from guessing at markup, and word
    // wrap lets the long attempts text fit a narrow window.
    auto figure = [defaults](const QString& text, const char* name) {
        auto* label = new QLabel(text, defaults);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        return label;
    };
    // A default-constructed BatchConfig supplies the number, so changing the default there changes
    // this text too. The attempts row does the same with RetryPolicy.
    defaultsForm->addRow(QStringLiteral("Batch Size:"),
                         figure(QStringLiteral("%1 emails per batch").arg(BatchConfig().batch_size), "batchSizeValue"));
    defaultsForm->addRow(
        QStringLiteral("Daily Limit:"),
        figure(QStringLiteral("%1 emails a day for each provider account").arg(EmailProvider::DEFAULT_DAILY_LIMIT),
               "dailyLimitValue"));
    defaultsForm->addRow(
        QStringLiteral("Attempts:"),
        figure(
            QStringLiteral(
                "Up to %1 per message; a rate-limit reply, or a time-out before the message went out, is tried again")
                .arg(RetryPolicy().max_retries),
            "attemptsValue"));
    defaultsForm->addRow(hint(QStringLiteral("Every send uses these figures. ") +
                                  QString::fromLatin1(EmailProvider::DAILY_LIMIT_FIXED_NOTE),
                              defaults, "emailDefaultsNote"));
    layout->addWidget(defaults);

    // In a group box title a single ampersand marks a keyboard shortcut; doubling it shows one
    // "&".
    auto* privacy = new QGroupBox(QStringLiteral("Privacy && Compliance"), content);
    auto* privacyForm = new QFormLayout(privacy);
    m_unsubLink = new QCheckBox(QStringLiteral("Add unsubscribe link to all emails"), privacy);
    m_unsubLink->setObjectName(QStringLiteral("unsubLinkCheck"));
    // Ticked and disabled together make this a fixed statement and not a choice. The style sheet
    // below colours the disabled state green so that it does not look switched off.
    m_unsubLink->setChecked(true);
    m_unsubLink->setEnabled(false);
    m_unsubLink->setToolTip(QStringLiteral("Required for CAN-SPAM/GDPR compliance - always enabled"));
    m_unsubLink->setStyleSheet(QStringLiteral("QCheckBox:disabled { color: #27ae60; }"
                                              "QCheckBox::indicator:checked:disabled { background-color: #27ae60; "
                                              "border: 1px solid #27ae60; border-radius: 2px; }"));
    privacyForm->addRow(m_unsubLink);
    m_trackOpens = new QCheckBox(QStringLiteral("Track email opens"), privacy);
    m_trackOpens->setObjectName(QStringLiteral("trackOpensCheck"));
    // Both tracking boxes start disabled. _update_tracking_checkboxes_availability enables them
    // once SendGrid is the provider and the matching tracking state is ON.
    m_trackOpens->setEnabled(false);
    m_trackOpens->setToolTip(QStringLiteral("Requires SendGrid with Open Tracking enabled"));
    privacyForm->addRow(m_trackOpens);
    m_trackClicks = new QCheckBox(QStringLiteral("Track link clicks"), privacy);
    m_trackClicks->setObjectName(QStringLiteral("trackClicksCheck"));
    m_trackClicks->setEnabled(false);
    m_trackClicks->setToolTip(QStringLiteral("Requires SendGrid with Click Tracking enabled"));
    privacyForm->addRow(m_trackClicks);
    privacyForm->addRow(hint(QStringLiteral("Open and click tracking are switched on and off in your SendGrid "
                                            "account; these boxes show what it offers and change nothing here."),
                             privacy, "trackingNote"));
    layout->addWidget(privacy);

    auto* data = new QGroupBox(QStringLiteral("Data Management"), content);
    auto* dataForm = new QFormLayout(data);
    m_databasePath = lineEdit(data, "databasePathEdit");
    // Read-only instead of disabled, so the path can still be selected and copied.
    m_databasePath->setReadOnly(true);
    set_themed_style_sheet(m_databasePath, QStringLiteral("background-color: #f0f0f0; color: #2c3e50;"));
    QString dbPath;
    // Finding the location is optional: if it throws, the field stays empty, a warning is logged
    // and the rest of the tab is still built.
    try {
        const auto eng = engine();
        // An engine with a file path shows it in absolute form, so a relative "data.db" appears
        // with its full folder. One without a path shows its URL, passed through maskUrl first.
        dbPath = eng->path().isEmpty() ? Engine::maskUrl(eng->url())
                                       : QDir::toNativeSeparators(QFileInfo(eng->path()).absoluteFilePath());
    } catch (const std::exception& e) {
        logger()->warn("Could not tell the database location: {}", e.what());
    }
    m_databasePath->setText(dbPath);
    // Qt treats a tool tip that looks like markup as rich text, so the path goes through
    // plain_tool_tip.
    m_databasePath->setToolTip(plain_tool_tip(dbPath));
    // setText leaves the cursor at the end, which would scroll a long path to its tail; moving it
    // to 0 shows the start.
    m_databasePath->setCursorPosition(0);
    dataForm->addRow(QStringLiteral("Database:"), m_databasePath);
    m_exportButton = button(QStringLiteral("Export All Data..."), data, "exportButton", true);
    m_exportButton->setToolTip(QStringLiteral("Export all subscribers and campaigns to CSV files"));
    dataForm->addRow(m_exportButton);
    layout->addWidget(data);

    layout->addStretch();
    return scrollTab(content, this);
}

// The few texts drawn in fixed colours follow the theme; "system" is drawn with the light colours.
void SettingsView::applyThemeColours() {
    const bool dark = m_theme->get_theme() == ThemeMode::DARK;
    // Run first so that sizes and the title's colour follow the same change. It may return early
    // on an unfinished page, but the code below still needs m_apiKeyLink to exist.
    applyScaledSizes();
    const QString colour = dark ? QStringLiteral("#b0b8c0") : QStringLiteral("#666");
    // The palette's link colour is too dark on the dark window: the link takes one that reads on either.
    m_apiKeyLink->setText(QStringLiteral("<a href=\"https://app.sendgrid.com/settings/api_keys\" style=\"color: %1;\">"
                                         "Get your API key from SendGrid</a>")
                              .arg(dark ? QStringLiteral("#6cb6f0") : QStringLiteral("#1f6fb2")));
    // Searches the whole page at any depth, so a label joins in just by carrying the settingsHint
    // property. An unset property reads as false, which leaves ordinary labels untouched.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (!label->property("settingsHint").toBool())
            continue;
        // Small is the default: a hint without hintSize fails the first test but passes the
        // second. Only an explicit false, as on the sender tip, drops hintStyle.
        const bool small = label->property("hintSize").toBool() || !label->property("hintSize").isValid();
        // hintExtra comes last, so on a clash its rule overrides the ones before it.
        label->setStyleSheet(resolve_text_sizes(QStringLiteral("color: %1;").arg(colour) +
                                                (small ? hintStyle() : QString()) +
                                                label->property("hintExtra").toString()));
    }
}

void SettingsView::updateSenderPreview() {
    const QString name = m_fromName->text().isEmpty() ? QStringLiteral("Newsletter") : m_fromName->text();
    const QString address = m_fromEmail->text().isEmpty() ? sampleSender() : m_fromEmail->text();
    const QString reply = m_replyTo->text().isEmpty() ? address : m_replyTo->text();
    // The three-argument arg() fills all places in one pass, so a "%2" typed into the name stays
    // as typed. Chained calls would replace it with the address.
    m_senderPreview->setText(QStringLiteral("From: %1 <%2>\nReply-To: %3")
                                 .arg(visibleControls(name), visibleControls(address), visibleControls(reply)));
}

// Applies the chosen font size and theme at once through the theme manager. Nothing is written to
// the settings here, which is why the status line asks the user to save.
void SettingsView::_on_preview() {
    m_theme->apply_font_size(m_fontSize->value());
    m_theme->apply_theme(static_cast<ThemeMode>(m_themeCombo->currentIndex()));
    setStatus(m_saveStatus, QStringLiteral("Preview active - save to keep changes"), COLOUR_WORKING);
}

} // namespace vonnel

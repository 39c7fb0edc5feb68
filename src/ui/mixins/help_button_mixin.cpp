/*
 * Opens the help dialog at the section that belongs to the dialog asking for it.
 * openContextHelpFor climbs the dialog's parents to the main window, takes the help dialog kept
 * there or makes one and hands it over, and then scrolls to the anchor found through section_for.
 * The main window thus lets one help dialog serve later requests, while a dialog with no main
 * window above it gets a help dialog of its own.
 */
#include "ui/mixins/help_button_mixin.h"

#include "ui/help/help_dialog.h"
#include "ui/main_window.h"
#include "utils/logging.h"

namespace vonnel {

QString HelpContextCarrier::_context_to_section(const QString& context_id) {
    // Built on the first call and kept. Several ids may share an anchor: export_dialog and
    // import_dialog both give import-export.
    static const QHash<QString, QString> map = {
        {QStringLiteral("add_subscriber"), QStringLiteral("add-subscribers")},
        {QStringLiteral("edit_subscriber"), QStringLiteral("add-subscribers")},
        {QStringLiteral("subscriber_list"), QStringLiteral("subscribers")},
        {QStringLiteral("process_unsubscribes"), QStringLiteral("unsubscribe-requests")},
        {QStringLiteral("export_dialog"), QStringLiteral("import-export")},
        {QStringLiteral("import_dialog"), QStringLiteral("import-export")},
        {QStringLiteral("campaign_editor"), QStringLiteral("create-campaign")},
        {QStringLiteral("send_campaign"), QStringLiteral("sending")},
        {QStringLiteral("segment_editor"), QStringLiteral("segments")},
        {QStringLiteral("sync_events"), QStringLiteral("sync-events")},
        {QStringLiteral("simulate_events"), QStringLiteral("simulate-events")},
        {QStringLiteral("getting_started_wizard"), QStringLiteral("getting-started")},
        {QStringLiteral("template_manager"), QStringLiteral("templates")},
        {QStringLiteral("scheduling"), QStringLiteral("scheduling")},
        {QStringLiteral("troubleshooting"), QStringLiteral("troubleshooting")},
        {QStringLiteral("faq"), QStringLiteral("faq")},
    };
    // An unknown id yields an empty string, which openContextHelpFor tests for.
    return map.value(context_id);
}

QString HelpContextCarrier::section_for(const QWidget* window) {
    // A null window or one without a help context fails the cast and gives the empty anchor below.
    if (auto* carrier = dynamic_cast<const HelpContextCarrier*>(window))
        return _context_to_section(carrier->_get_help_context_id());
    return {};
}

QWidget* HelpContextCarrier::findMainWindowFrom(QWidget* dialog) {
    // Starts at the parent: the dialog itself is never the main window.
    for (QWidget* w = dialog->parentWidget(); w; w = w->parentWidget()) {
        // Compares the exact class name, so a subclass with its own meta-object would not match.
        if (QLatin1String(w->metaObject()->className()) == QLatin1String("vonnel::MainWindow"))
            return w;
    }
    return nullptr;
}

void HelpContextCarrier::openContextHelpFor(QWidget* dialog) {
    const QString contextId = _get_help_context_id();
    get_logger("vonnel_app.ui.mixins.help_button_mixin")->debug("Opening context help for: {}", contextId);

    auto* mainWindow = qobject_cast<MainWindow*>(findMainWindowFrom(dialog));
    HelpDialog* help = mainWindow ? mainWindow->help_dialog() : nullptr;
    if (!help) {
        help = new HelpDialog(mainWindow);
        if (mainWindow)
            mainWindow->set_help_dialog(help);
        else
            help->setAttribute(Qt::WA_DeleteOnClose); // nobody keeps a window without a main window
    }
    help->present();
    const QString anchor = section_for(dialog);
    // Without an anchor the help dialog still opens, just without scrolling.
    if (!anchor.isEmpty())
        help->scroll_to_section(anchor);
}

} // namespace vonnel

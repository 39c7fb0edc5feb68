/*
 * Fills the window's menu bar, with each command forwarding to a MainWindow method through one
 * local helper. Nothing runs while the menus are built; the handlers are called when an action is
 * triggered. The View commands address pages by number, so they depend on the order in which the
 * window adds its pages. The User Guide action also serves the help key for dialogs.
 */
#include "ui/main_menus.h"

#include "ui/components/context_menu_key.h"
#include "ui/help/dialog_help_key.h"
#include "ui/main_window.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace vonnel {

void add_main_menus(MainWindow& window) {
    QMenuBar* bar = window.menuBar();
    // An empty key sequence or a null tip leaves that property unset. The menu owns the action;
    // the returned pointer is needed just where the action is used again, as for the guide.
    auto add = [&window](QMenu* menu, const char* text, const QKeySequence& keys, const char* tip, auto slot) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        if (!keys.isEmpty())
            action->setShortcut(keys);
        if (tip)
            action->setStatusTip(QString::fromUtf8(tip));
        // With the window as context object, Qt drops the connection when the window is destroyed,
        // so the reference held by the slot is not used after that. The slots take no argument,
        // and Qt discards the checked flag of triggered.
        QObject::connect(action, &QAction::triggered, &window, slot);
        return action;
    };
    const QKeySequence none;

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    add(file, "&Import Subscribers...", QKeySequence(QStringLiteral("Ctrl+I")), "Import subscribers from CSV file",
        [&window] { window._on_import_subscribers(); });
    add(file, "&Export Subscribers...", QKeySequence(QStringLiteral("Ctrl+E")), "Export subscribers to CSV file",
        [&window] { window._on_export_subscribers(); });
    file->addSeparator();
    // Goes through close() so that closeEvent runs: it saves the geometry, stops sends under way
    // and closes the database session.
    add(file, "E&xit", QKeySequence(QStringLiteral("Ctrl+Q")), "Exit the application", [&window] { window.close(); });

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    add(edit, "&Add Subscriber...", QKeySequence(QStringLiteral("Ctrl+N")), "Add a new subscriber",
        [&window] { window._on_add_subscriber(); });

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    // The numbers 0 to 4 must match the order of the pages in MainWindow::_setup_views, while the
    // shortcuts count from 1. _switch_view selects the sidebar row, and that row change builds the
    // page if needed and shows it, so sidebar and page stay in step.
    add(view, "&Subscribers", QKeySequence(QStringLiteral("Ctrl+1")), nullptr, [&window] { window._switch_view(0); });
    add(view, "&Campaigns", QKeySequence(QStringLiteral("Ctrl+2")), nullptr, [&window] { window._switch_view(1); });
    // The underlined letter differs for each entry of this menu: S, C, G, A and E. A new entry
    // needs another letter to keep its key unambiguous.
    add(view, "Se&gments", QKeySequence(QStringLiteral("Ctrl+3")), nullptr, [&window] { window._switch_view(2); });
    add(view, "&Analytics", QKeySequence(QStringLiteral("Ctrl+4")), nullptr, [&window] { window._switch_view(3); });
    add(view, "S&ettings", QKeySequence(QStringLiteral("Ctrl+,")), nullptr, [&window] { window._switch_view(4); });

    QMenu* campaign = bar->addMenu(QStringLiteral("&Campaign"));
    add(campaign, "&New Campaign...", QKeySequence(QStringLiteral("Ctrl+Shift+N")), "Create a new email campaign",
        [&window] { window._on_new_campaign(); });

    QMenu* tools = bar->addMenu(QStringLiteral("&Tools"));
    add(tools, "Process &Unsubscribe Requests...", none,
        "Process email-based unsubscribe requests and update consent status",
        [&window] { window._on_process_unsubscribes(); });
    tools->addSeparator();
    add(tools, "Manage &Tags...", none, "Manage subscriber tags", [&window] { window._on_manage_tags(); });

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    // Opens the wizard even when set-up is already complete.
    add(help, "&Getting Started Wizard...", none, "Run the Getting Started wizard",
        [&window] { window._show_getting_started_wizard(); });
    help->addSeparator();
    // A menu shortcut works in its own window by default, and a modal dialog blocks that window,
    // so the action is handed to DialogHelpKey below.
    QAction* guide = add(help, "&User Guide", QKeySequence(QStringLiteral("F1")), "Open the User Guide",
                         [&window] { window._on_user_guide(); });
    new DialogHelpKey(guide);   // the same key in every dialog
    install_context_menu_key(); // Shift+F10 as the Menu key, on every page and in every dialog
    // This and Troubleshooting open the same guide window as F1, but at a fixed section instead of
    // one found from the active dialog.
    add(help, "&FAQ", none, "Frequently asked questions", [&window] { window._on_faq(); });
    add(help, "&Troubleshooting", none, "Troubleshooting common issues", [&window] { window._on_troubleshooting(); });
    help->addSeparator();
    // Opens the notes without asking should_show(), so they can be read again after the user has
    // ticked the box.
    add(help, "What's &New...", none, "See what's new in this version", [&window] { window._on_whats_new(); });
    help->addSeparator();
    add(help, "&About", none, "About Non-Profit Vonnel", [&window] { window._on_about(); });
}

} // namespace vonnel

#include "ui/dialogs/process_unsubscribes_dialog.h"

#include "models/database.h"
#include "repositories/campaign_repository.h"
#include "services/consent_withdrawal.h"
#include "services/credential_store.h"
#include "services/email_sender_protocol.h"
#include "services/imap/unsubscribe_request_scanner.h"
#include "services/settings_manager.h"
#include "ui/components/busy_cursor.h"
#include "ui/components/database_write.h"
#include "ui/components/message_box.h"
#include "ui/components/plain_label.h"
#include "ui/components/plain_tool_tip.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "utils/logging.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.dialogs.process_unsubscribes_dialog");
    return l;
}

ProcessUnsubscribesDialog::ClientFactory& clientFactory() {
    static ProcessUnsubscribesDialog::ClientFactory factory;
    return factory;
}

// Column texts that wrap within their column's width: the delegate measures a row at the width its column has, so
// that the row grows to hold the text whole (the view alone measures as if every column were unbounded).
class WrappingDelegate : public QStyledItemDelegate {
public:
    WrappingDelegate(QHeaderView* header, QObject* parent) : QStyledItemDelegate(parent), m_header(header) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem at(option);
        // A rectangle of no height counts as none, and the style would measure the text unwrapped.
        at.rect = QRect(0, 0, m_header->sectionSize(index.column()), QWIDGETSIZE_MAX);
        at.features |= QStyleOptionViewItem::WrapText;
        return QStyledItemDelegate::sizeHint(at, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features |= QStyleOptionViewItem::WrapText;
    }

private:
    QHeaderView* m_header;
};

// A subject too long for its column keeps its start, where "Read:" or "Automatic reply:" tell what the mail is.
class StartKeepingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideRight;
    }
};

// The list the user checks before consent is taken: it asks for the room its rows need (the dialog grows to show
// them, up to the screen) and shares its width so that every column is in view. Where each address stood and when
// its mail was sent wrap within their columns and always read whole; an address, a sender or a subject too long
// for its share loses its middle, whole in its tooltip.
class ReviewList : public QTreeWidget {
public:
    static constexpr int ADDRESS = 0;
    static constexpr int FOUND_AS = 1;
    static constexpr int FROM = 2;
    static constexpr int SUBJECT = 3;
    static constexpr int DATE = 4;

    explicit ReviewList(QWidget* parent) : QTreeWidget(parent) {
        auto* wrapping = new WrappingDelegate(header(), this);
        setItemDelegateForColumn(FOUND_AS, wrapping);
        setItemDelegateForColumn(SUBJECT, new StartKeepingDelegate(this));
        setItemDelegateForColumn(DATE, wrapping);
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        setContextMenuPolicy(Qt::ActionsContextMenu);
    }

    // Ticks (or unticks) every selected row that can be ticked; gives the rows changed.
    QList<QTreeWidgetItem*> tickSelected(bool tick) {
        QList<QTreeWidgetItem*> changed;
        for (QTreeWidgetItem* item : selectedItems())
            if ((item->flags() & Qt::ItemIsUserCheckable) &&
                (item->checkState(0) == Qt::Checked) != tick) {
                item->setCheckState(0, tick ? Qt::Checked : Qt::Unchecked);
                changed << item;
            }
        return changed;
    }

    QSize sizeHint() const override {
        int width = 2 * frameWidth();
        for (int c = 0; c < columnCount(); ++c)
            width += wholeWidth(c);
        return {width, heightFor(std::max(topLevelItemCount(), LEAST_ROWS))};
    }
    // Its rows are not given up for the boxes around it: where the screen is short the dialog's body scrolls. A
    // long list scrolls within itself past a screenful.
    QSize minimumSizeHint() const override {
        return {QTreeWidget::minimumSizeHint().width(),
                heightFor(std::clamp(int(topLevelItemCount()), LEAST_ROWS, MOST_ROWS_KEPT))};
    }

    // Shares the width out again; the texts changed.
    void refit() {
        updateGeometry();
        shareWidths();
    }

    // The least number of rows the list keeps in view.
    static constexpr int LEAST_ROWS = 5;

protected:
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::Resize)
            shareWidths();
        return QTreeWidget::viewportEvent(event);
    }
    // Space on several selected rows ticks them all, or unticks them all where every one was ticked.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && selectedItems().size() > 1) {
            const auto items = selectedItems();
            const bool allTicked = std::all_of(items.cbegin(), items.cend(), [](QTreeWidgetItem* item) {
                return !(item->flags() & Qt::ItemIsUserCheckable) || item->checkState(0) == Qt::Checked;
            });
            tickSelected(!allTicked);
            event->accept();
            return;
        }
        QTreeWidget::keyPressEvent(event);
    }

private:
    static constexpr int MOST_ROWS_KEPT = 10;
    // What a column keeps while the others take their room: its title, or this many characters.
    static constexpr int LEAST_CHARACTERS = 14;
    // An address keeps enough of both its ends to be told from the others.
    static constexpr int LEAST_ADDRESS_CHARACTERS = 28;

    int rowHeight(int row) const {
        if (row < topLevelItemCount())
            return std::max(1, indexRowSizeHint(model()->index(row, 0)));
        return fontMetrics().height() + 8;
    }
    int heightFor(int rows) const {
        // The header as laid out where it is taller than it asks (a font whose line is taller than its hint).
        int height = 2 * frameWidth() + std::max(header()->sizeHint().height(), header()->height()) +
                     (horizontalScrollBar()->isVisible() ? horizontalScrollBar()->sizeHint().height() : 0);
        for (int row = 0; row < rows; ++row)
            height += rowHeight(row);
        return height;
    }
    static bool wraps(int column) { return column == FOUND_AS || column == DATE; }
    // The room an item's style puts around its text.
    int padding() const { return 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 2; }
    // The widest text of a column, or of its words.
    int widestText(int column, bool words) const {
        int widest = 0;
        for (int row = 0; row < topLevelItemCount(); ++row) {
            const QString text = topLevelItem(row)->text(column);
            for (const QString& w : words ? text.split(QLatin1Char(' ')) : QStringList{text})
                widest = std::max(widest, fontMetrics().horizontalAdvance(w));
        }
        return widest + padding();
    }
    // A wrapping column's whole width is its texts on one line (the view measures it wrapped at its width now).
    int wholeWidth(int column) const {
        return std::max(header()->sectionSizeHint(column),
                        wraps(column) ? widestText(column, false) : sizeHintForColumn(column));
    }
    // A wrapping column keeps its longest word, whole.
    int leastWidth(int column) const {
        const int characters = column == ADDRESS ? LEAST_ADDRESS_CHARACTERS : LEAST_CHARACTERS;
        const int kept = wraps(column) ? widestText(column, true) : characters * fontMetrics().averageCharWidth();
        return std::min(wholeWidth(column), std::max(header()->sectionSizeHint(column), kept));
    }

    void shareWidths() {
        if (columnCount() <= DATE)
            return; // its columns are not made yet
        const int room = viewport()->width();
        QList<int> whole;
        QList<int> least;
        int wholeSum = 0;
        int leastSum = 0;
        for (int c = 0; c < columnCount(); ++c) {
            whole << wholeWidth(c);
            least << leastWidth(c);
            wholeSum += whole.last();
            leastSum += least.last();
        }
        QList<int> widths = whole;
        if (wholeSum <= room) {
            widths[SUBJECT] += room - wholeSum; // the rest to the subject, the longest text
        } else if (leastSum < room) {
            // Each from its least, the room beyond shared by what each lacks of its whole.
            const qint64 lacking = wholeSum - leastSum;
            int given = 0;
            for (int c = 0; c < columnCount(); ++c) {
                widths[c] = least[c] + int(qint64(whole[c] - least[c]) * (room - leastSum) / lacking);
                given += widths[c];
            }
            widths[SUBJECT] += room - given;
            // A reason or a date on one line, where sender and subject can give up the room (each whole in its
            // tooltip): fewer lines, more rows in view.
            for (int c : {DATE, FOUND_AS})
                for (int giver : {FROM, SUBJECT}) {
                    const int moved = std::min(whole[c] - widths[c], widths[giver] - least[giver]);
                    if (moved > 0) {
                        widths[c] += moved;
                        widths[giver] -= moved;
                    }
                }
        } else {
            widths = least; // only here does the list scroll sideways
        }
        bool changed = false;
        for (int c = 0; c < columnCount(); ++c) {
            changed = changed || header()->sectionSize(c) != widths[c];
            header()->resizeSection(c, widths[c]);
        }
        if (changed) {
            doItemsLayout(); // the wrapped rows take their new heights
            updateGeometry();
        }
    }
};

// A text box that asks for a few lines at the font in force, not for a fixed height: at large fonts a fixed one
// took the room the review list needs, and the dialog's least height grew past the screen.
template <typename Edit> class LinesEdit : public Edit {
public:
    LinesEdit(int lines, QWidget* parent) : Edit(parent), m_lines(lines) {}

    QSize sizeHint() const override { return {Edit::sizeHint().width(), heightFor(m_lines)}; }
    QSize minimumSizeHint() const override { return {Edit::minimumSizeHint().width(), heightFor(2)}; }

private:
    int heightFor(int lines) const {
        const QMargins m = this->contentsMargins();
        return lines * this->fontMetrics().lineSpacing() + m.top() + m.bottom() +
               2 * int(this->document()->documentMargin()) + 2 * this->frameWidth();
    }
    int m_lines;
};

// A mail's Date header in this computer's time, its zone named ("2024-06-03 19:55 UTC-03:00", "... CEST"); the
// header as it stands where it cannot be read.
QString shownDate(const QString& header) {
    QString text = header.simplified();
    text.remove(QRegularExpression(QStringLiteral("\\s*\\([^)]*\\)$"))); // a trailing comment: "(UTC)"
    const QDateTime when = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!when.isValid())
        return header;
    const QDateTime local = when.toLocalTime();
    QString zone = local.timeZoneAbbreviation();
    static const QRegularExpression named(QStringLiteral("^[A-Za-z]{2,}$"));
    if (!named.match(zone).hasMatch()) {
        const int offset = local.offsetFromUtc();
        zone = QStringLiteral("UTC%1%2:%3")
                   .arg(offset < 0 ? QChar(0x2212) : QLatin1Char('+'))
                   .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                   .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
    }
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm ")) + zone;
}

} // namespace

void ProcessUnsubscribesDialog::set_client_factory_for_testing(ClientFactory factory) {
    clientFactory() = std::move(factory);
}

ProcessUnsubscribesDialog::ProcessUnsubscribesDialog(QWidget* parent)
    : HelpButtonMixin<ProcessUnsubscribesDialog, QDialog>(parent) {
    _setup_ui();
    _connect_signals();
}

void ProcessUnsubscribesDialog::_setup_ui() {
    setWindowTitle(QStringLiteral("Process Unsubscribe Requests"));
    auto* outer = new QVBoxLayout(this);
    // The body scrolls where the screen is short (large fonts) rather than squeezing the review list; Close stays
    // in view below it.
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* instructions = new QLabel(
        QStringLiteral("Paste email addresses below, or use 'Scan Inbox' to automatically find unsubscribe request "
                       "emails.\nThe system will extract email addresses and revoke their consent."),
        this);
    instructions->setWordWrap(true);
    instructions->setTextFormat(Qt::PlainText);
    set_themed_style_sheet(instructions, QStringLiteral("color: #666;"));
    layout->addWidget(instructions);

    auto* scanRow = new QHBoxLayout;
    m_scanButton = new QPushButton(QStringLiteral("Scan Inbox"), this);
    m_scanButton->setObjectName(QStringLiteral("scanButton"));
    m_scanButton->setToolTip(
        QStringLiteral("Scan your inbox for unsubscribe request emails.\nConfigure IMAP settings in "
                       "Settings \u2192 Email Provider first."));
    m_scanStatus = new QLabel(this);
    m_scanStatus->setObjectName(QStringLiteral("scanStatus"));
    m_scanStatus->setTextFormat(Qt::PlainText);
    m_scanStatus->setWordWrap(true); // the counts of what was found and what was not read lengthen it
    setScanStatus(QString(), QStringLiteral("#666"));
    scanRow->addWidget(m_scanButton, 0, Qt::AlignTop);
    scanRow->addWidget(m_scanStatus, 1);
    layout->addLayout(scanRow);

    auto* inputLabel = new QLabel(QStringLiteral("Email addresses to unsubscribe:"), this);
    layout->addWidget(inputLabel);
    m_input = new LinesEdit<QPlainTextEdit>(5, this);
    inputLabel->setBuddy(m_input);
    m_input->setTabChangesFocus(true); // Tab moves on to the next field, as in every other field
    m_input->setObjectName(QStringLiteral("inputEdit"));
    // The review list below takes the room beyond a few lines.
    m_input->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_input->setPlaceholderText(QStringLiteral("Paste email addresses here...\n\nExamples:\njohn@example.com\n"
                                               "jane.doe@example.org\n\nOr paste entire email content - addresses "
                                               "will be extracted automatically.\nOr use 'Scan Inbox' to "
                                               "automatically find unsubscribe requests."));
    layout->addWidget(m_input);

    auto* buttons = new QHBoxLayout;
    m_extractButton = new QPushButton(QStringLiteral("Extract Emails"), this);
    m_extractButton->setObjectName(QStringLiteral("extractButton"));
    m_extractButton->setToolTip(QStringLiteral("Extract email addresses from the text above"));
    m_processButton = new QPushButton(QStringLiteral("Process Unsubscribes"), this);
    m_processButton->setObjectName(QStringLiteral("processButton"));
    setProcessEnabled(false);
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    buttons->addWidget(m_extractButton);
    buttons->addWidget(m_processButton);
    buttons->addStretch();
    layout->addLayout(buttons);

    // Where each address came from; only ticked ones lose consent. Addresses found only in quoted or forwarded
    // text wait unticked for the user's choice.
    auto* reviewLabel = new QLabel(QStringLiteral("Review (only ticked addresses lose consent):"), this);
    reviewLabel->setWordWrap(true);
    layout->addWidget(reviewLabel);
    m_review = new ReviewList(this);
    m_review->setObjectName(QStringLiteral("reviewList"));
    m_review->setRootIsDecorated(false);
    m_review->setUniformRowHeights(false); // a wrapped reason or date makes its row taller
    m_review->setHeaderLabels({QStringLiteral("Address"), QStringLiteral("Found as"), QStringLiteral("From"),
                               QStringLiteral("Subject"), QStringLiteral("Date")});
    m_review->header()->setSectionResizeMode(QHeaderView::Interactive);
    m_review->header()->setStretchLastSection(false);
    // Both ends of an address tell it from the others.
    m_review->setTextElideMode(Qt::ElideMiddle);
    name_by_label(reviewLabel, m_review);
    m_review->setAccessibleDescription(
        QStringLiteral("Space ticks or unticks the selected rows; the menu key offers Tick Selected and Untick "
                       "Selected."));
    auto* tickAction = new QAction(QStringLiteral("Tick Selected"), m_review);
    tickAction->setObjectName(QStringLiteral("tickSelectedAction"));
    auto* untickAction = new QAction(QStringLiteral("Untick Selected"), m_review);
    untickAction->setObjectName(QStringLiteral("untickSelectedAction"));
    m_review->addAction(tickAction);
    m_review->addAction(untickAction);
    connect(tickAction, &QAction::triggered, this, [this] { static_cast<ReviewList*>(m_review)->tickSelected(true); });
    connect(untickAction, &QAction::triggered, this,
            [this] { static_cast<ReviewList*>(m_review)->tickSelected(false); });
    layout->addWidget(m_review, 1);

    auto* resultsLabel = new QLabel(QStringLiteral("Results:"), this);
    layout->addWidget(resultsLabel);
    m_results = new LinesEdit<QTextEdit>(4, this);
    resultsLabel->setBuddy(m_results);
    m_results->setObjectName(QStringLiteral("resultsEdit"));
    m_results->setReadOnly(true);
    m_results->setAcceptRichText(false);
    m_results->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    set_themed_style_sheet(m_results, QStringLiteral("background-color: #f8f9fa;"));
    layout->addWidget(m_results);

    outer->addWidget(scroll_body(body, this), 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true); // the count of unticked addresses lengthens it
    set_themed_style_sheet(m_status, QStringLiteral("color: #666; font-style: italic;"));
    outer->addWidget(m_status); // what the last step did, in view whatever is scrolled

    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch();
    closeRow->addWidget(m_closeButton);
    outer->addLayout(closeRow);
    // Reading order: Scan Inbox first, Close last (made with the buttons above, it would come among them).
    const QList<QWidget*> order{m_scanButton, m_input,   m_extractButton, m_processButton,
                                m_review,     m_results, m_closeButton};
    for (qsizetype k = 1; k < order.size(); ++k)
        setTabOrder(order[k - 1], order[k]);
    // The keyboard starts where reading does, at Scan Inbox, which fills the paste box below it (as a Browse...
    // button fills its field); the paste box is the next stop.
    m_scanButton->setProperty("fillsFirstField", true);
    m_scanButton->setFocus();
    // Wide enough for the review list to show each address's mail: sender, subject and date.
    size_to_screen(this, QSize(960, 0));
}

void ProcessUnsubscribesDialog::_connect_signals() {
    connect(m_scanButton, &QPushButton::clicked, this, &ProcessUnsubscribesDialog::_on_scan_inbox);
    connect(m_extractButton, &QPushButton::clicked, this, &ProcessUnsubscribesDialog::_on_extract);
    connect(m_processButton, &QPushButton::clicked, this, &ProcessUnsubscribesDialog::_on_process);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_input, &QPlainTextEdit::textChanged, this, &ProcessUnsubscribesDialog::_on_input_changed);
    // A tick the user sets or clears stays chosen through every later reading of the list, until Process.
    connect(m_review, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column == 0 && (item->flags() & Qt::ItemIsUserCheckable))
            m_choices.insert(item->data(0, Qt::UserRole).toString(), item->checkState(0) == Qt::Checked);
        if (m_processButton->isEnabled())
            updateReadyStatus();
    });
}

void ProcessUnsubscribesDialog::setProcessEnabled(bool enabled) {
    m_processButton->setEnabled(enabled);
    // Disabled, it says what comes first: Process works on the extracted list the review shows.
    const QString tip = enabled
                            ? QStringLiteral("Revoke consent for extracted email addresses")
                            : QStringLiteral("Click 'Extract Emails' first: only extracted addresses are processed.");
    m_processButton->setToolTip(tip);
    m_processButton->setAccessibleDescription(tip);
}

void ProcessUnsubscribesDialog::setScanStatus(const QString& text, const QString& colour) {
    if (!colour.isEmpty())
        set_themed_style_sheet(m_scanStatus, QStringLiteral("color: %1; font-style: italic;").arg(colour));
    m_scanStatus->setText(text);
}

QStringList ProcessUnsubscribesDialog::ownAddresses() const {
    SettingsManager* settings = get_settings_manager();
    QStringList own{settings->get_sender_email(), settings->get_reply_to(), settings->get_unsubscribe_email()};
    for (const QString& user :
         {settings->get_imap_username(), settings->get_value(QStringLiteral("smtp/username"), QString()).toString()})
        if (matches_email_regex(user.trimmed()))
            own << user;
    try {
        session_scope([&own](Session& session) { own << CampaignRepository(session).sender_addresses(); });
    } catch (const std::exception& e) {
        // The settings' addresses still hold; a campaign's own sender is then not known.
        logger()->warn("Campaign sender addresses could not be read: {}", e.what());
    }
    return own;
}

QString ProcessUnsubscribesDialog::skippedText() const {
    if (m_skippedOwn.isEmpty())
        return {};
    return QStringLiteral("\n\nSkipped, the organisation's own address(es), never unsubscribed:\n") +
           m_skippedOwn.join(QLatin1Char('\n'));
}

void ProcessUnsubscribesDialog::_on_input_changed() {
    if (m_input->toPlainText().trimmed().isEmpty()) {
        m_scanSkipped.clear();
        m_scanFound.clear();
        m_scanUnreadable.clear();
        m_choices.clear();
    }
    m_review->clear();
    static_cast<ReviewList*>(m_review)->refit();
    m_skippedOwn = m_scanSkipped;
    m_results->clear();
    m_status->clear();
    setProcessEnabled(false);
}

void ProcessUnsubscribesDialog::_on_scan_inbox() {
    SettingsManager* settings = get_settings_manager();
    const QString host = settings->get_imap_host();
    if (host.isEmpty()) {
        MessageBox::open(
            QMessageBox::Warning, this, QStringLiteral("IMAP Not Configured"),
            QStringLiteral("IMAP settings have not been configured.\n\nGo to Settings \u2192 Email Provider to "
                           "configure IMAP settings first."));
        return;
    }
    const int port = settings->get_imap_port();
    const bool useSsl = settings->get_imap_use_ssl();
    const QString folder = settings->get_imap_folder();

    QString username;
    std::optional<QString> password;
    if (settings->get_imap_use_smtp_credentials()) {
        username = settings->get_value(QStringLiteral("smtp/username"), QString()).toString();
        password = get_credential_store()->retrieve(CredentialType::SMTP_PASSWORD);
    } else {
        username = settings->get_imap_username();
        password = get_credential_store()->retrieve(CredentialType::IMAP_PASSWORD);
    }
    if (username.isEmpty() || !password || password->isEmpty()) {
        MessageBox::open(
            QMessageBox::Warning, this, QStringLiteral("Credentials Missing"),
            QStringLiteral("IMAP username or password not configured.\n\nGo to Settings \u2192 Email Provider to "
                           "configure credentials."));
        return;
    }

    setScanStatus(QStringLiteral("Scanning..."));
    m_scanStatus->repaint(); // the scan blocks this thread: show the status before it starts

    std::unique_ptr<ImapClient> client = clientFactory() ? clientFactory()(host, quint16(port), useSsl)
                                                         : std::make_unique<ImapClient>(host, quint16(port), useSsl);
    const QStringList own = ownAddresses();
    try {
        const auto result = UnsubscribeRequestScanner::scan(*client, username, *password, folder, own);
        // Kept once the paste box holds the addresses (its change may clear what was known).
        QHash<QString, FoundAddress> known = m_scanFound;
        int unticked = 0;
        for (const FoundAddress& f : result.found) {
            if (f.source == FoundAddress::Source::NO_ADDRESS) {
                m_scanUnreadable << f;
                continue;
            }
            const auto seen = known.constFind(f.key());
            if (seen == known.constEnd() || (!seen->ticked() && f.ticked()))
                known.insert(f.key(), f);
            unticked += known.value(f.key()).ticked() ? 0 : 1;
        }
        for (const QString& e : result.skipped)
            if (!m_scanSkipped.contains(e))
                m_scanSkipped << e;
        m_skippedOwn = m_scanSkipped;
        const QString skippedNote =
            result.skipped.isEmpty()
                ? QString()
                : QStringLiteral("; skipped %1 of your own address(es)").arg(result.skipped.size());
        // A request written by hand under another subject is not found: say how many messages were not read.
        const int unread = result.folder_count - result.message_count;
        const QString unreadNote =
            result.outcome == UnsubscribeScanResult::Outcome::SEARCH_FAILED || result.folder_count < 0 || unread <= 0
                ? QString()
                : QStringLiteral("; %1 other message(s) in the folder not read: their subject lacks \"%2\"")
                      .arg(unread)
                      .arg(UnsubscribeRequestScanner::subject());
        const QString failedNote =
            result.unread.isEmpty()
                ? QString()
                : QStringLiteral("; %1 message(s) could not be read: %2")
                      .arg(result.unread.size())
                      .arg(result.unread.join(QStringLiteral(", ")));
        const qsizetype noAddress = std::count_if(result.found.cbegin(), result.found.cend(), [](const FoundAddress& f) {
            return f.source == FoundAddress::Source::NO_ADDRESS;
        });
        const QString noAddressNote =
            noAddress ? QStringLiteral("; in %1 message(s) no address could be read (listed below)").arg(noAddress)
                      : QString();
        switch (result.outcome) {
        case UnsubscribeScanResult::Outcome::SEARCH_FAILED:
            setScanStatus(QStringLiteral("Search failed"));
            break;
        case UnsubscribeScanResult::Outcome::NO_MESSAGES:
            setScanStatus(QStringLiteral("No unsubscribe requests found") + unreadNote);
            break;
        case UnsubscribeScanResult::Outcome::FOUND:
            if (result.emails.isEmpty()) {
                if (!m_scanUnreadable.isEmpty()) {
                    QStringList none;
                    fillReviewList(reviewedAddresses(none));
                }
                setScanStatus(QStringLiteral("Found %1 messages but no emails extracted").arg(result.message_count) +
                                  skippedNote + noAddressNote + failedNote + unreadNote,
                              QStringLiteral("#e67e22"));
                m_results->setPlainText(skippedText().trimmed());
                break;
            }
            {
                const QString before = m_input->toPlainText().trimmed();
                m_input->setPlainText(before + (before.isEmpty() ? QString() : QStringLiteral("\n")) +
                                      result.emails.join(QLatin1Char('\n')));
            }
            // After the input changed, which clears the results.
            m_results->setPlainText(skippedText().trimmed());
            setScanStatus(QStringLiteral("Found %1 email(s) in %2 message(s)")
                                  .arg(result.emails.size())
                                  .arg(result.message_count) +
                              skippedNote +
                              (unticked ? QStringLiteral("; %1 left unticked for review").arg(unticked) : QString()) +
                              noAddressNote + failedNote + unreadNote,
                          failedNote.isEmpty() ? QStringLiteral("#27ae60") : QStringLiteral("#e67e22"));
            logger()->info("IMAP scan found {} unique emails in {} unsubscribe request messages", result.emails.size(),
                           result.message_count);
            break;
        }
        m_scanFound = known;
        // What the scan found is in the review list at once, to be checked before Process (which still asks for
        // Extract Emails first, as after any change of the paste box).
        if (result.outcome == UnsubscribeScanResult::Outcome::FOUND && !result.emails.isEmpty()) {
            QStringList emails;
            fillReviewList(reviewedAddresses(emails));
            m_status->setText(QStringLiteral("Check the ticks, then click 'Extract Emails': 'Process Unsubscribes' "
                                             "works on the extracted addresses."));
        }
    } catch (const ImapProtocolError& e) {
        setScanStatus(QStringLiteral("IMAP error: ") + e.message(), QStringLiteral("#e74c3c"));
        logger()->warn("IMAP scan failed: {}", e.message());
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        setScanStatus(QStringLiteral("Error: ") + message, QStringLiteral("#e74c3c"));
        logger()->error("IMAP scan failed: {}", message);
    }
}

QList<FoundAddress> ProcessUnsubscribesDialog::reviewedAddresses(QStringList& emails) {
    // Pasted text is read by the same rules as a mail; an address a scan put here keeps the scan's account of it.
    const QStringList own = ownAddresses();
    QList<FoundAddress> found =
        UnsubscribeRequestScanner::unique_found(UnsubscribeRequestScanner::examine_text(m_input->toPlainText(), own));
    found.removeIf([](const FoundAddress& f) { return f.source == FoundAddress::Source::NO_ADDRESS; });
    emails.clear();
    bool fromScan = m_scanFound.isEmpty();
    for (FoundAddress& f : found) {
        if (const auto scanned = m_scanFound.constFind(f.key()); scanned != m_scanFound.constEnd()) {
            f = *scanned;
            fromScan = true;
        }
        emails << f.email;
    }
    m_skippedOwn = m_scanSkipped;
    UnsubscribeRequestScanner::set_aside_own_addresses(emails, m_skippedOwn, own);
    found.removeIf([&emails](const FoundAddress& f) { return !emails.contains(f.email); });
    // The scanned mails in which no address could be read, so that none is lost unseen, while the box holds what the
    // scan found.
    if (fromScan)
        found += m_scanUnreadable;
    return found;
}

void ProcessUnsubscribesDialog::_on_extract() {
    QStringList emails;
    fillReviewList(reviewedAddresses(emails));
    if (emails.isEmpty()) {
        m_results->setPlainText(QStringLiteral("No email addresses found in the input text.") + skippedText());
        setProcessEnabled(false);
        m_status->setText(QStringLiteral("Enter or paste email addresses above."));
        m_extractedEmails.clear();
        return;
    }
    m_results->setPlainText(QStringLiteral("Found %1 unique email address(es):\n\n").arg(emails.size()) +
                            emails.join(QLatin1Char('\n')) + skippedText());
    setProcessEnabled(true);
    m_extractedEmails = emails;
    updateReadyStatus();
}

void ProcessUnsubscribesDialog::fillReviewList(const QList<FoundAddress>& found) {
    const QSignalBlocker blocker(m_review);
    m_review->clear();
    const QString none = QString::fromUtf8("\u2014");
    for (const FoundAddress& f : found) {
        auto* item = new QTreeWidgetItem(m_review);
        item->setText(0, f.email);
        item->setText(1, f.source_text());
        item->setText(2, f.mail_from.isEmpty() ? none : f.mail_from);
        item->setText(3, f.mail_subject.isEmpty() ? none : f.mail_subject);
        item->setText(4, f.mail_date.isEmpty() ? none : shownDate(f.mail_date));
        for (int c = 0; c < 5; ++c)
            item->setToolTip(c, plain_tool_tip(item->text(c)));
        if (!f.mail_date.isEmpty())
            item->setToolTip(4,
                             plain_tool_tip(item->text(4) + QStringLiteral("\nAs the mail gives it: ") + f.mail_date));
        if (f.source == FoundAddress::Source::NO_ADDRESS) {
            item->setText(0, QStringLiteral("(no address read)"));
            item->setToolTip(0, plain_tool_tip(item->text(0)));
            item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
            continue;
        }
        item->setData(0, Qt::UserRole, f.key());
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        const auto chosen = m_choices.constFind(f.key());
        const bool tick = chosen != m_choices.constEnd() ? *chosen : f.ticked();
        item->setCheckState(0, tick ? Qt::Checked : Qt::Unchecked);
    }
    static_cast<ReviewList*>(m_review)->refit();
}

QStringList ProcessUnsubscribesDialog::ticked_emails() const {
    QStringList out;
    for (int i = 0; i < m_review->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* item = m_review->topLevelItem(i);
            (item->flags() & Qt::ItemIsUserCheckable) && item->checkState(0) == Qt::Checked)
            out << item->text(0);
    return out;
}

void ProcessUnsubscribesDialog::updateReadyStatus() {
    const qsizetype ticked = ticked_emails().size();
    const qsizetype unticked = m_extractedEmails.size() - ticked;
    m_status->setText(
        QStringLiteral("Ready to process %1 email(s). Click 'Process Unsubscribes' to continue.").arg(ticked) +
        (unticked ? QStringLiteral(" %1 not ticked: their consent is kept.").arg(unticked) : QString()));
}

void ProcessUnsubscribesDialog::_on_process() {
    if (m_extractedEmails.isEmpty())
        return;
    const QStringList ticked = ticked_emails();
    QStringList toWithdraw;
    QStringList untickedLines;
    for (const QString& email : m_extractedEmails) {
        if (ticked.contains(email))
            toWithdraw << email;
        else
            untickedLines << QStringLiteral("\u23f8 %1 - Not ticked: consent kept").arg(email);
    }
    ConsentWithdrawalResult done;
    {
        BusyCursor busy;
        try {
            done = ConsentWithdrawal::withdraw(toWithdraw);
        } catch (const std::exception& e) {
            // Rolled back: what the user sees stays as it was, and Process can be pressed again.
            busy.release();
            logger()->error("Processing unsubscribe requests failed: {}", e.what());
            MessageBox::critical(
                this, QStringLiteral("Error"),
                QStringLiteral("Failed to process unsubscribe requests: %1").arg(database_failure_reason(e)));
            return;
        }
    }
    const qsizetype total = m_extractedEmails.size();
    QStringList lines = done.lines + untickedLines;
    for (const QString& email : m_skippedOwn)
        lines << QStringLiteral("\u23ed %1 - Skipped: the organisation's own address").arg(email);
    m_results->setPlainText(
        lines.join(QLatin1Char('\n')) + QStringLiteral("\n") + QString(40, QLatin1Char('=')) +
        QStringLiteral("\nSummary:\n  Processed: %1\n  Already unsubscribed: %2\n  Not found: %3\n"
                       "  Total: %4")
            .arg(done.processed)
            .arg(done.already)
            .arg(done.not_found)
            .arg(total) +
        (untickedLines.isEmpty() ? QString() : QStringLiteral("\n  Not ticked: %1").arg(untickedLines.size())) +
        (m_skippedOwn.isEmpty() ? QString()
                                : QStringLiteral("\n  Skipped (own addresses): %1").arg(m_skippedOwn.size())));
    m_status->setText(QStringLiteral("Done! %1 subscriber(s) unsubscribed.").arg(done.processed));
    set_themed_style_sheet(m_status, QStringLiteral("color: #27ae60; font-style: italic;"));
    setProcessEnabled(false);
    m_choices.clear(); // what was chosen is done; a new reading starts from the mails again
    logger()->info("Processed {} unsubscribe requests: {} unsubscribed, {} already unsubscribed, {} not found", total,
                   done.processed, done.already, done.not_found);
}

} // namespace vonnel

/*
 * Tests the release notes window: its line-by-line Markdown converter, the choice of the notes
 * file, the fallback text, and the stored flag that keeps the window from appearing again. The
 * flag lives in the settings manager shared by all tests here, so init() clears it before each
 * one. Tests of the default notes file change the working folder only while the dialog is being
 * constructed, as it loads its text then. The version 1.0.0 is written into several expected texts
 * and must be updated along with the program's.
 */
#include "services/settings_manager.h"
#include "vonnel_paths.h"
#include "support/layout_check.h"
#include "ui/help/whats_new_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtTest>

using namespace vonnel;

class TestWhatsNewDialog : public QObject {
    Q_OBJECT

    static QString writeNotes(QTemporaryDir& dir, const QByteArray& text) {
        // The file is closed when f is destroyed on return, so the dialog built from the returned
        // path reads the complete text.
        const QString path = dir.filePath(QStringLiteral("whats-new.md"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }

private slots:
    // QtTest calls this before each test and each data row. The invalid QVariant stands for "never
    // seen", so should_show() starts out true whatever an earlier test stored.
    void init() { get_settings_manager()->set_value(QLatin1String(WhatsNewDialog::SETTINGS_KEY), QVariant()); }

    void converter_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("html");
        // The first item opens the list and the first line that is not an item closes it. Blank
        // lines produce no output.
        QTest::newRow("heading, gap, list, paragraph")
            << QStringLiteral("# Title\n\n- **New:** one\n- two\nplain")
            << QStringLiteral("<h1>Title</h1>\n<ul>\n<li><b>New:</b> one</li>\n<li>two</li>\n</ul>\n<p>plain</p>");
        QTest::newRow("blank line ends a list")
            << QStringLiteral("- a\n\n- b") << QStringLiteral("<ul>\n<li>a</li>\n</ul>\n<ul>\n<li>b</li>\n</ul>");
        QTest::newRow("second level") << QStringLiteral("## Fixes") << QStringLiteral("<h2>Fixes</h2>");
        // In a list item only the first pair of asterisks turns bold; in a paragraph, as the next
        // row shows, all pairs do.
        QTest::newRow("list bolds its first pair only")
            << QStringLiteral("- **a** and **b**") << QStringLiteral("<ul>\n<li><b>a</b> and **b**</li>\n</ul>");
        QTest::newRow("paragraph bolds every pair")
            << QStringLiteral("**a** and **b**") << QStringLiteral("<p><b>a</b> and <b>b</b></p>");
        // Markers are replaced in turn by an opening and a closing tag, so a lone one leaves the
        // tag open.
        QTest::newRow("unpaired bold opens") << QStringLiteral("x **y") << QStringLiteral("<p>x <b>y</p>");
        // Leading blanks and a trailing carriage return are stripped before the line is
        // classified, which also covers files with Windows line ends.
        QTest::newRow("indented item") << QStringLiteral("   - item\r") << QStringLiteral("<ul>\n<li>item</li>\n</ul>");
        QTest::newRow("third level stays a paragraph")
            << QStringLiteral("### Deep") << QStringLiteral("<p>### Deep</p>");
        QTest::newRow("headings are not scanned for bold")
            << QStringLiteral("# **x**") << QStringLiteral("<h1>**x**</h1>");
        // Text is escaped in paragraphs and list items alike, so the only tags in the output are
        // those the converter adds.
        QTest::newRow("html is escaped")
            << QStringLiteral("<img src=\"http://x/y.png\"> & <b>\n- <script>alert(1)</script>")
            << QStringLiteral("<p>&lt;img src=&quot;http://x/y.png&quot;&gt; &amp; &lt;b&gt;</p>\n<ul>\n"
                              "<li>&lt;script&gt;alert(1)&lt;/script&gt;</li>\n</ul>");
        QTest::newRow("escaped heading") << QStringLiteral("# a<b") << QStringLiteral("<h1>a&lt;b</h1>");
    }
    void converter() {
        QFETCH(QString, markdown);
        QFETCH(QString, html);
        QCOMPARE(WhatsNewDialog::_markdown_to_html(markdown), html);
    }

    void notesFileIsShown() {
        QTemporaryDir dir;
        WhatsNewDialog d(nullptr, writeNotes(dir, "# What's New\n- **Guide**: search <here>\n"));
        QCOMPARE(d.windowTitle(), QStringLiteral("What's New in Non-Profit Vonnel 1.0.0"));
        const QString text = d.browser()->toPlainText();
        QVERIFY(text.contains(QLatin1String("What's New")));
        // The asterisks are gone, but the angle brackets must survive as text, which they do only
        // if escaped before being shown as HTML.
        QVERIFY(text.contains(QLatin1String("Guide: search <here>")));
    }

    void missingEmptyOrUnreadableNotesShowTheFallback_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("missing") << 0;
        QTest::newRow("empty") << 1;
        // A folder passes a plain check for existence but cannot be read as a file, so the dialog
        // must also handle a failed open.
        QTest::newRow("a folder of that name") << 2;
    }
    void missingEmptyOrUnreadableNotesShowTheFallback() {
        QFETCH(int, kind);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("whats-new.md"));
        if (kind == 1)
            path = writeNotes(dir, QByteArray());
        if (kind == 2)
            QDir(dir.path()).mkdir(QStringLiteral("whats-new.md"));
        WhatsNewDialog d(nullptr, path);
        // simplified() turns line breaks into single blanks, so the heading and the paragraph
        // below it compare as one line.
        QCOMPARE(d.browser()->toPlainText().simplified(),
                 QStringLiteral("What's New in 1.0.0 No release notes available for this version."));
    }

    void theProgramFindsItsNotes() {
        // Run from the project folder, as the program is started, it reads the notes of docs/user-guide.
        const QString old = QDir::currentPath();
        QDir::setCurrent(QStringLiteral(VONNEL_SOURCE_DIR));
        // Both the static lookup and the dialog's own must run before the old folder is restored.
        const QString file = WhatsNewDialog::default_notes_file();
        WhatsNewDialog d;
        QDir::setCurrent(old);
        QCOMPARE(QFileInfo(file).canonicalFilePath(),
                 QFileInfo(QStringLiteral(VONNEL_SOURCE_DIR "/docs/user-guide/whats-new.md")).canonicalFilePath());
        QVERIFY(!d.browser()->toPlainText().contains(QLatin1String("No release notes available")));
    }

    // Started from any folder, the program shows its own notes, and their blank lines leave no empty lines.
    void notesShowFromAnyWorkingFolderWithoutGaps() {
        // A new, empty folder, so no notes can be found relative to it.
        QTemporaryDir elsewhere;
        const QString old = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        WhatsNewDialog d;
        QDir::setCurrent(old);
        const QTextDocument* notes = d.browser()->document();
        QVERIFY(!notes->toPlainText().contains(QLatin1String("No release notes available")));
        // A word from the real notes, which has to stay in them for this check to pass.
        QVERIFY(notes->toPlainText().contains(QLatin1String("Highlights")));
        // A text block is one paragraph, heading or list item, so a block with no text would show
        // as a gap. The message names the block before it to help find the place.
        for (QTextBlock b = notes->begin(); b.isValid(); b = b.next())
            QVERIFY2(!b.text().trimmed().isEmpty(),
                     qPrintable(QStringLiteral("empty line after: ") + b.previous().text()));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        test::save_screenshot(&d, QStringLiteral("whats_new_anywhere"));
    }

    void seenFlagIsStoredOnlyByCloseWithTheBox() {
        QTemporaryDir dir;
        QVERIFY(WhatsNewDialog::should_show());
        {
            // The file does not exist; the fallback text is enough, as only the flag matters here.
            WhatsNewDialog d(nullptr, dir.filePath(QStringLiteral("none.md")));
            d.show();
            d.dont_show_box()->setChecked(true);
            // Escape discards the ticked box, so the notes are still due afterwards.
            QTest::keyClick(&d, Qt::Key_Escape);
            QVERIFY(!d.isVisible());
        }
        QVERIFY(WhatsNewDialog::should_show());
        {
            WhatsNewDialog d(nullptr, dir.filePath(QStringLiteral("none.md")));
            d.show();
            d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
            // Close ends in Rejected with or without the tick, so the result code does not tell
            // whether the flag was stored.
            QCOMPARE(d.result(), int(QDialog::Rejected));
        }
        QVERIFY(WhatsNewDialog::should_show());
        {
            WhatsNewDialog d(nullptr, dir.filePath(QStringLiteral("none.md")));
            d.show();
            d.dont_show_box()->setChecked(true);
            d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
            QCOMPARE(d.result(), int(QDialog::Rejected));
        }
        // The stored value is the version text and not a mere yes.
        QCOMPARE(get_settings_manager()->get_value(QLatin1String(WhatsNewDialog::SETTINGS_KEY)).toString(),
                 QStringLiteral("1.0.0"));
        QVERIFY(!WhatsNewDialog::should_show());
    }

    void fitsTheScreen() {
        const QString old = QDir::currentPath();
        // Uses the real notes, so that size and layout are checked with the text users see.
        QDir::setCurrent(QStringLiteral(VONNEL_SOURCE_DIR));
        WhatsNewDialog d;
        QDir::setCurrent(old);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QVERIFY(d.width() <= 1280 && d.height() <= 800);
        // The helper lists the overlapping widgets, so an empty list means there are none.
        QCOMPARE(test::overlapping_widgets(&d), QStringList());
        test::save_screenshot(&d, QStringLiteral("whats_new"));
    }
};

QTEST_MAIN(TestWhatsNewDialog)
#include "test_whats_new_dialog.moc"

/*
 * Drives the image dialogs through their own widgets and checks the HTML they hand back. Blocks
 * are built with generate_image_html and read with parse_embedded_images, so the writer, the
 * parser and the dialogs have to agree on one format. Tests that need a picture write PNG files
 * into a temporary directory of their own. Where a message box is expected, test::answerNextBox is
 * armed before the call that raises it, and the object it returns tells afterwards what the box
 * said.
 */
#include "support/layout_check.h"
#include "vonnel_paths.h"
#include "ui/modal_helper.h"
#include "ui/widgets/embedded_image.h"
#include "ui/widgets/image_edit_dialog.h"
#include "ui/widgets/image_embed_button.h"
#include "ui/widgets/image_embed_dialog.h"
#include "ui/widgets/image_manage_button.h"
#include "ui/widgets/image_manager_dialog.h"
#include "ui/widgets/image_settings_form.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace vonnel;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// A PNG of the given size; noise keeps it from compressing, so big ones stay big.
QString writePng(const QTemporaryDir& dir, const QString& name, int side, bool noise) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(QColor(30, 120, 200));
    if (noise) {
        // The fixed seed gives the same pixels on each run.
        QRandomGenerator rng(7);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image.setPixel(x, y, rng.generate());
    }
    const QString path = dir.filePath(name);
    image.save(path, "PNG");
    return path;
}

// Returns the HTML of one embedded 8 x 8 image, 300 wide and with no height set. The picture is
// the same plain colour each time, so two calls with equal alt text and alignment give equal text;
// the alt text only picks the file name, which keeps different blocks of one test in files of
// their own.
QString block(const QTemporaryDir& dir, const QString& alt, const QString& align = S("center")) {
    const QString path = writePng(dir, (alt.isEmpty() ? S("blank") : QString::number(qHash(alt))) + S(".png"), 8, false);
    return generate_image_html(image_to_base64_data_uri(path).first, alt, 300, std::nullopt, align);
}

} // namespace

// QtTest runs the private slots as tests in the order they are declared. Two kinds are not tests:
// cleanup(), and a slot ending in _data, which fills the rows for the test of the same name.
class TestImageDialogs : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test, also one that stopped at a failed check, so a modal window left open
    // does not block the tests that follow.
    void cleanup() {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    }

    void the_insert_dialog_builds_a_block_from_its_settings() {
        QTemporaryDir dir;
        const QString path = writePng(dir, S("logo.png"), 16, false);
        ImageEmbedDialog dialog;
        QVERIFY(!dialog.ok_button()->isEnabled());
        QCOMPARE(dialog.get_html(), QString());
        QVERIFY(dialog.load_file(path));
        QVERIFY(dialog.ok_button()->isEnabled());
        QCOMPARE(dialog.file_label()->text(), S("logo.png"));
        // The dialog is never shown here, so isVisible() would be false for any child.
        // isVisibleTo() tells whether the label would appear once the dialog does.
        QVERIFY(!dialog.size_warning()->isVisibleTo(&dialog));
        const QString uri = image_to_base64_data_uri(path).first;
        // An untouched form means no alt text, no fixed width or height, and centre alignment.
        QCOMPARE(dialog.get_html(), generate_image_html(uri, QString(), std::nullopt, std::nullopt, S("center")));
        // Quotes, angle brackets and an ampersand make the writer escape and the parser below undo
        // it; plain letters would pass even if one of them did neither.
        dialog.settings_form()->alt_edit()->setText(S("Our \"new\" <logo> & more"));
        dialog.settings_form()->width_spin()->setValue(300);
        dialog.settings_form()->align_button(S("right"))->click();
        QCOMPARE(dialog.get_html(), generate_image_html(uri, S("Our \"new\" <logo> & more"), 300, std::nullopt, S("right")));
        QCOMPARE(dialog.preview_box()->toPlainText(), dialog.get_html());
        // What the dialog writes is found again, alt text and all.
        const std::vector<EmbeddedImage> found = parse_embedded_images(dialog.get_html());
        // The count comes first because a failed QCOMPARE leaves the function, so found[0] is
        // never read from an empty vector.
        QCOMPARE(found.size(), size_t(1));
        QCOMPARE(found[0].alt_text, S("Our \"new\" <logo> & more"));
        QCOMPARE(found[0].width, std::optional<int>(300));
    }

    void alignment_buttons_act_as_one_choice() {
        ImageSettingsForm form;
        form.set_alignment(S("center"));
        // A click on the choice already made must not clear it, or the form would be left with no
        // button checked.
        form.align_button(S("center"))->click();
        QVERIFY(form.align_button(S("center"))->isChecked());
        form.align_button(S("left"))->click();
        QVERIFY(form.align_button(S("left"))->isChecked());
        QVERIFY(!form.align_button(S("center"))->isChecked());
        QCOMPARE(form.alignment(), S("left"));
        // Names are matched with their case, so LEFT fits no button. The earlier left choice is
        // not kept either: alignment() falls back to center.
        form.set_alignment(S("LEFT"));
        QCOMPARE(form.alignment(), S("center"));
        // QSpinBox shows this text instead of the number while it stands at its minimum.
        QCOMPARE(form.width_spin()->specialValueText(), S("Auto"));
    }

    void files_that_cannot_be_embedded_show_an_error_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("bmp suffix") << S("photo.bmp") << QByteArray("BM....") << S("Unsupported image type: .bmp");
        QTest::newRow("text posing as png") << S("notes.png") << QByteArray("just some text\n") << S("");
        QTest::newRow("missing") << S("") << QByteArray() << S("Image file not found");
    }
    void files_that_cannot_be_embedded_show_an_error() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, fragment);
        QTemporaryDir dir;
        // Nothing creates absent.png, so a row with an empty name hands the dialog a path that
        // does not exist.
        QString path = dir.filePath(S("absent.png"));
        if (!name.isEmpty()) {
            path = dir.filePath(name);
            // The file object ends with this block, which flushes and closes it before the dialog
            // reads the path.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        ImageEmbedDialog dialog;
        // A good image goes in first, so the checks at the end can tell a refused file from one
        // that wiped the dialog.
        QVERIFY(dialog.load_file(writePng(dir, S("first.png"), 8, false)));
        const QString before = dialog.get_html();
        auto box = test::answerNextBox(QMessageBox::Ok);
        QVERIFY(!dialog.load_file(path));
        QVERIFY(box->seen);
        QCOMPARE(box->title, S("Error"));
        QVERIFY2(box->text.contains(fragment), qPrintable(box->text));
        // The image loaded before stays.
        QCOMPARE(dialog.get_html(), before);
        QCOMPARE(dialog.file_label()->text(), S("first.png"));
    }

    void a_large_image_warns_but_is_embedded() {
        QTemporaryDir dir;
        // 420 x 420 pixels of four random bytes make about 705,600 bytes that PNG can hardly
        // shrink.
        const QString path = writePng(dir, S("big.png"), 420, true);
        const qint64 size = QFileInfo(path).size();
        // Guards the test itself: if the limit were raised above this file's size, the checks
        // below would no longer be about a large image.
        QVERIFY(size > MAX_IMAGE_SIZE_BYTES);
        ImageEmbedDialog dialog;
        QVERIFY(dialog.load_file(path));
        QVERIFY(dialog.size_warning()->isVisibleTo(&dialog));
        QCOMPARE(dialog.size_warning()->text(),
                 S("Warning: Image is %1 KB. Large images may slow email loading. Consider using a smaller image.")
                     .arg(image_kilobytes(size)));
        QVERIFY(!dialog.get_html().isEmpty());
        // 600000 / 1024 is 585.94, which goes to the nearest whole number. The next two values lie
        // exactly on a half, and 2560 would give 3 if halves went up.
        QCOMPARE(image_kilobytes(600000), qint64(586));
        QCOMPARE(image_kilobytes(1536), qint64(2)); // 1.5 rounds to even
        QCOMPARE(image_kilobytes(2560), qint64(2)); // 2.5 rounds to even
    }

    void the_edit_dialog_loads_the_block_and_writes_it_back() {
        QTemporaryDir dir;
        const std::vector<EmbeddedImage> images = parse_embedded_images(block(dir, S("Team"), S("right")));
        QCOMPARE(images.size(), size_t(1));
        ImageEditDialog dialog(images[0]);
        QCOMPARE(dialog.settings_form()->alt_edit()->text(), S("Team"));
        QCOMPARE(dialog.settings_form()->width_spin()->value(), 300);
        // The block was written without a height, and the spin box holds that as 0.
        QCOMPARE(dialog.settings_form()->height_spin()->value(), 0);
        QVERIFY(dialog.settings_form()->align_button(S("right"))->isChecked());
        QVERIFY(dialog.info_label()->text().startsWith(S("Type: image/png\nSize: ~")));
        QVERIFY(dialog.thumbnail()->pixmap().width() > 0);
        // Opening a block and saving it unchanged has to give back the same text, character for
        // character.
        QCOMPARE(dialog.get_updated_html(), images[0].full_html);
        QVERIFY(dialog.replace_with_file(writePng(dir, S("new.png"), 12, false)));
        QVERIFY(dialog.info_label()->text().startsWith(S("NEW: new.png\n")));
        QVERIFY(dialog.get_updated_html() != images[0].full_html);
        // The original stays the text the dialog was opened with, even after a new file has
        // changed the updated HTML.
        QCOMPARE(dialog.get_original_html(), images[0].full_html);
    }

    void capitals_open_with_no_alignment_and_save_centred() {
        QTemporaryDir dir;
        QString html = block(dir, S("Cap"), S("left"));
        // The block is altered after it is written, since the form itself offers only the
        // lower-case names. The parser still accepts it, no button matches, and saving writes
        // center.
        html.replace(S("text-align: left;"), S("text-align: LEFT;"));
        const std::vector<EmbeddedImage> images = parse_embedded_images(html);
        QCOMPARE(images.size(), size_t(1));
        ImageEditDialog dialog(images[0]);
        for (const char* a : {"left", "center", "right"})
            QVERIFY(!dialog.settings_form()->align_button(S(a))->isChecked());
        QVERIFY(dialog.get_updated_html().startsWith(S("<div style=\"text-align: center; margin: 20px 0;\">")));
    }

    void edit_and_delete_act_on_the_chosen_twin() {
        QTemporaryDir dir;
        const QString one = block(dir, S("Twin"));
        // Both blocks are the same text, so a plain search would find the first one for either
        // index. Only the position in the list tells them apart.
        const QString content = S("A ") + one + S(" B ") + one + S(" C");
        ImageManagerDialog manager(content);
        QCOMPARE(manager.count_label()->text(), S("2 image(s) found"));
        QSignalSpy updated(&manager, &ImageManagerDialog::content_updated);
        // The replacement is not an image block, so the list is read again and the count falls
        // from 2 to 1.
        manager.apply_edit(1, S("<EDITED>"));
        QCOMPARE(manager.get_content(), S("A ") + one + S(" B <EDITED> C"));
        QCOMPARE(updated.size(), 1);
        QCOMPARE(manager.count_label()->text(), S("1 image(s) found"));

        ImageManagerDialog second(content);
        auto box = test::answerNextBox(QMessageBox::Yes);
        second.delete_image(1);
        QCOMPARE(box->title, S("Delete Image"));
        // Only the block itself goes; the spaces on both sides of it stay, which leaves two before
        // the C.
        QCOMPARE(second.get_content(), S("A ") + one + S(" B  C"));
        auto no = test::answerNextBox(QMessageBox::No);
        second.delete_image(0);
        QCOMPARE(second.get_content(), S("A ") + one + S(" B  C"));
        second.delete_image(5); // beyond the list: nothing
        QCOMPARE(second.images().size(), size_t(1));
    }

    void deleting_the_last_block_shows_the_empty_list() {
        QTemporaryDir dir;
        ImageManagerDialog manager(S("x") + block(dir, S("Only")) + S("y"));
        auto box = test::answerNextBox(QMessageBox::Yes);
        manager.delete_image(0);
        QCOMPARE(manager.get_content(), S("xy"));
        QCOMPARE(manager.count_label()->text(), S("0 image(s) found"));
        bool emptyShown = false;
        // The label is found by its text, and it must also be one that would show: the manager is
        // not on screen here, hence isVisibleTo().
        for (QLabel* l : manager.findChildren<QLabel*>())
            emptyShown = emptyShown || (l->isVisibleTo(&manager) && l->text() == S("No embedded images found in the content."));
        QVERIFY(emptyShown);
    }

    void long_alt_text_is_cut_and_escaped_in_the_list() {
        QTemporaryDir dir;
        // The alt text has 3 + 42 = 45 characters. The list keeps 37 of them, the tag and 34
        // letters, and adds three dots to make 40. Cutting comes before escaping: the other way
        // round the escaped tag would count as 9 characters and fewer letters would remain.
        const QString alt = S("<b>") + QString(42, QLatin1Char('a'));
        ImageManagerDialog manager(block(dir, alt));
        bool found = false;
        for (QLabel* l : manager.findChildren<QLabel*>())
            if (l->text().startsWith(S("<b>Alt:</b>")))
                found = l->text() == S("<b>Alt:</b> &lt;b&gt;") + QString(34, QLatin1Char('a')) + S("...");
        QVERIFY(found);
    }

    void the_manage_button_needs_content_with_images() {
        ImageManageButton button;
        auto noGetter = test::answerNextBox(QMessageBox::Ok);
        button.click();
        QCOMPARE(noGetter->title, S("Error"));
        QCOMPARE(noGetter->text, S("No content available to manage."));
        // With a getter in place the same click gets past the first check and stops at the next
        // one, which has its own title and text.
        button.set_content_getter([] { return S("<p>no images here</p>"); });
        auto none = test::answerNextBox(QMessageBox::Ok);
        button.click();
        QCOMPARE(none->title, S("No Images"));
        QCOMPARE(none->text, S("No embedded images found in the content."));
    }

    void screenshot() {
        QTemporaryDir dir;
        ImageManagerDialog manager(block(dir, S("Volunteers at the harbour clean-up")) +
                                   block(dir, S(""), S("left")));
        manager.show();
        QVERIFY(QTest::qWaitForWindowExposed(&manager));
        QVERIFY(test::fits_default_screen(&manager));
        QCOMPARE(test::overlapping_widgets(&manager), QStringList());
        // The two literals are joined by the compiler, so VONNEL_BINARY_DIR has to expand to a
        // string literal.
        QVERIFY(manager.grab().save(S(VONNEL_BINARY_DIR "/image_manager_dialog.png")));
        ImageEmbedDialog embed;
        embed.load_file(writePng(dir, S("photo.png"), 40, false));
        embed.show();
        QVERIFY(QTest::qWaitForWindowExposed(&embed));
        QCOMPARE(test::overlapping_widgets(&embed), QStringList());
        QVERIFY(embed.grab().save(S(VONNEL_BINARY_DIR "/image_embed_dialog.png")));
    }
};

// Supplies main() with the application object. The class is declared in a .cpp file, so its moc
// output is included below.
QTEST_MAIN(TestImageDialogs)
#include "test_image_dialogs.moc"

/*
 * Checks that the style puts off reading images until an icon is really drawn, and that its icons
 * then equal those of plain Fusion. The first test looks for an image plugin in the process, which
 * tells something only while none is loaded, so it must stay ahead of the test that draws icons;
 * QtTest runs slots in the order they are declared.
 */
#include "ui/components/lazy_icon_style.h"

#include <QtTest>
#include <QtWidgets>
#include <memory>

using namespace vonnel;

namespace {

// Whether an image-format plugin has been loaded into this process.
bool imagePluginLoaded() {
    // Linux lists the files mapped into the process here, and Qt keeps its image plugins in a
    // directory named imageformats.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains("/imageformats/");
}

// QPixmap has no equality operator, while QImage compares pixel by pixel.
QImage imageOf(const QIcon& icon, int size) {
    return icon.pixmap(QSize(size, size)).toImage();
}

} // namespace

class TestLazyIconStyle : public QObject {
    Q_OBJECT
private slots:
    // First in this process: nothing else has read an image yet.
    void windowWithHiddenIconButtonsReadsNoImage() {
        if (!QFile::exists(QStringLiteral("/proc/self/maps")))
            QSKIP("needs /proc");
        QVERIFY(!imagePluginLoaded());
        auto* style = new LazyIconStyle(QStringLiteral("Fusion"));
        // The application takes ownership of the style, so it is not deleted here.
        QApplication::setStyle(style);
        QMainWindow window;
        window.menuBar()->addMenu(QStringLiteral("&File"));
        auto* search = new QLineEdit(&window);
        // With the field empty the clear button exists but is hidden, so its icon is set without
        // being painted.
        search->setClearButtonEnabled(true);
        window.setCentralWidget(search);
        window.resize(400, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!imagePluginLoaded());

        // The clear button appears with text, drawn from the base style's image.
        search->setText(QStringLiteral("anna"));
        // The button is painted in a later turn of the event loop, so this polls instead of
        // checking once.
        QTRY_VERIFY(imagePluginLoaded());
    }

    void iconsAreTheBaseStylesOnes_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<bool>("withOption");
        QTest::newRow("overflow arrow") << int(QStyle::SP_ToolBarHorizontalExtensionButton) << Qt::LeftToRight << false;
        // The direction reaches standardIcon() through the option alone, so right-to-left rows
        // must pass one.
        QTest::newRow("overflow arrow, right to left")
            << int(QStyle::SP_ToolBarHorizontalExtensionButton) << Qt::RightToLeft << true;
        QTest::newRow("clear button") << int(QStyle::SP_LineEditClearButton) << Qt::LeftToRight << true;
        QTest::newRow("clear button, right to left") << int(QStyle::SP_LineEditClearButton) << Qt::RightToLeft << true;
        QTest::newRow("any other icon") << int(QStyle::SP_DialogOkButton) << Qt::LeftToRight << false;
    }
    void iconsAreTheBaseStylesOnes() {
        QFETCH(int, which);
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(bool, withOption);
        LazyIconStyle lazy(QStringLiteral("Fusion"));
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        QStyleOption option;
        option.direction = direction;
        const auto sp = QStyle::StandardPixmap(which);
        const QIcon got = lazy.standardIcon(sp, withOption ? &option : nullptr);
        const QIcon want = fusion->standardIcon(sp, withOption ? &option : nullptr);
        QVERIFY(!got.isNull());
        // A copy made before the first use draws the same.
        const QIcon copy = got;
        for (int size : {16, 32}) {
            QCOMPARE(imageOf(got, size), imageOf(want, size));
            QCOMPARE(imageOf(copy, size), imageOf(want, size));
        }
        QCOMPARE(got.availableSizes(), want.availableSizes());
        // Asks for 20, which is neither of the sizes drawn above.
        QCOMPARE(got.actualSize(QSize(20, 20)), want.actualSize(QSize(20, 20)));
    }
};

QTEST_MAIN(TestLazyIconStyle)
#include "test_lazy_icon_style.moc"

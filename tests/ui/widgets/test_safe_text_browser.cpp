/*
 * Checks which links may leave the text view and that it loads neither images nor style sheets.
 * For the link test a UrlCatcher is set as the QDesktopServices handler of each scheme in a fixed
 * list, so a row starts no real program and the number of caught URLs shows whether the link went
 * out.
 */
#include "ui/widgets/safe_text_browser.h"

#include <QDesktopServices>
#include <QImage>
#include <QTextDocument>
#include <QtTest>

using namespace vonnel;

// Stands in for the system browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by the name given to setUrlHandler, so it has to stay a slot
    // taking one QUrl.
    void open(const QUrl& url) { opened << url; }
};

class TestSafeTextBrowser : public QObject {
    Q_OBJECT
private slots:
    void onlyWebAndMailLinksLeave_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("external");
        QTest::newRow("http") << QStringLiteral("http://example.org/a") << true;
        // QUrl lowers the scheme while parsing, so capitals must not stop the link.
        QTest::newRow("https") << QStringLiteral("HTTPS://example.org/a") << true;
        QTest::newRow("mailto") << QStringLiteral("mailto:help@example.org") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://example.org/") << false;
        QTest::newRow("relative path") << QStringLiteral("../secret.md") << false;
        QTest::newRow("resource") << QStringLiteral("qrc:/help/user_guide_body.html") << false;
    }
    void onlyWebAndMailLinksLeave() {
        QFETCH(QString, url);
        QFETCH(bool, external);
        UrlCatcher catcher;
        for (const char* scheme : {"http", "https", "mailto", "file", "ftp", "javascript", "qrc"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
        SafeTextBrowser view;
        QSignalSpy left(&view, &SafeTextBrowser::link_opened);
        // Emitting the signal stands in for a mouse click on a link.
        emit view.anchorClicked(QUrl(url));
        QCOMPARE(left.size(), external ? 1 : 0);
        QCOMPARE(catcher.opened.size(), external ? 1 : 0);
        // A file link never replaces what the view shows.
        QVERIFY(view.source().isEmpty());
        // Handlers are set for the whole process, so they are removed before the next row brings
        // its own catcher.
        for (const char* scheme : {"http", "https", "mailto", "file", "ftp", "javascript", "qrc"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    void loadsNoImagesOrFiles() {
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("x.png"));
        QImage(8, 8, QImage::Format_RGB32).save(image);
        SafeTextBrowser view;
        // The file exists and is a real PNG, so an invalid result means the view refused it.
        QVERIFY(!view.loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(image)).isValid());
        QVERIFY(
            !view.loadResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("https://x/y.css"))).isValid());
        view.setHtml(QStringLiteral("<img src=\"%1\">").arg(QUrl::fromLocalFile(image).toString()));
        QVERIFY(view.document()->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(image)).isNull());
    }
};

QTEST_MAIN(TestSafeTextBrowser)
#include "test_safe_text_browser.moc"

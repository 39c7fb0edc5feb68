// Content a window makes again after it stands (a gallery's cards, an image list's entries, a segment's rule rows,
// the tag chips) takes its place in the Tab order at once, where it reads, not after the window's buttons.
#include "models/tag.h"
#include "repositories/tag_repository.h"
#include "services/segmentation/segment_repository.h"
#include "support/focus_check.h"
#include "support/layout_check.h"
#include "support/temp_database.h"
#include "templates/builtin_templates.h"
#include "ui/campaigns/template_gallery.h"
#include "ui/segmentation/segment_editor_dialog.h"
#include "ui/widgets/embedded_image.h"
#include "ui/widgets/image_manager_dialog.h"
#include "ui/widgets/tag_selection_widget.h"
#include "ui/widgets/template_gallery_widget.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QtTest>
#include <functional>
#include <memory>

using namespace vonnel;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// A window with a field above content and buttons below it, both made before the content's rebuild.
template <class Content> std::unique_ptr<QDialog> framed(Content* content) {
    auto window = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(window.get());
    auto* above = new QLineEdit(window.get());
    above->setAccessibleName(S("Above"));
    layout->addWidget(above);
    content->setParent(window.get());
    layout->addWidget(content, 1);
    layout->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, window.get()));
    window->resize(900, 700);
    return window;
}

// The Tab order's faults in a shown window, Tab pressed from its first control in reading order on.
QStringList orderProblems(QWidget* window) {
    test::settle_layouts();
    const QList<QWidget*> controls = test::controls_in_reading_order(window);
    if (controls.isEmpty())
        return {S("no controls")};
    controls.first()->setFocus(Qt::TabFocusReason);
    QStringList out;
    for (const QString& problem : test::focus_chain_problems(window))
        if (problem.startsWith(S("Tab goes from")) || problem.startsWith(S("Tab never reaches")))
            out << problem;
    return out;
}

// A window open on a database, with the road that makes its content again.
struct Opened {
    std::unique_ptr<Session> session;
    std::unique_ptr<SegmentRepository> segments;
    std::unique_ptr<QWidget> window;
    std::function<void()> rebuild = [] {};
};

QString twoImages() {
    const QString uri = S("data:image/png;base64,iVBORw0KGgo=");
    return S("<p>Before</p>") + generate_image_html(uri, S("Harbour"), 300, std::nullopt, S("center")) +
           generate_image_html(uri, S("Garden"), 200, std::nullopt, S("left"));
}

using Road = std::function<void(Opened&, test::TempDatabase&)>;

const std::map<QString, Road>& roads() {
    static const std::map<QString, Road> all = {
        {S("gallery: a category chosen"),
         [](Opened& o, test::TempDatabase&) {
             auto* gallery = new TemplateGalleryWidget();
             o.window = framed(gallery);
             o.rebuild = [gallery] {
                 gallery->set_category_filter(TemplateCategory::NEWSLETTER);
                 gallery->set_category_filter(std::nullopt);
             };
         }},
        {S("gallery: searched"),
         [](Opened& o, test::TempDatabase&) {
             auto* gallery = new TemplateGalleryWidget();
             o.window = framed(gallery);
             o.rebuild = [gallery] {
                 gallery->set_search_text(S("e"));
                 gallery->_filter_templates();
             };
         }},
        {S("gallery: narrowed to fewer columns"),
         [](Opened& o, test::TempDatabase&) {
             o.window = framed(new TemplateGalleryWidget());
             QWidget* window = o.window.get();
             o.rebuild = [window] {
                 window->resize(560, window->height());
                 QCoreApplication::processEvents();
             };
         }},
        {S("older gallery: a category chosen"),
         [](Opened& o, test::TempDatabase&) {
             auto* gallery = new campaigns::TemplateGallery();
             o.window = framed(gallery);
             o.rebuild = [gallery] {
                 gallery->category_combo()->setCurrentIndex(1);
                 gallery->category_combo()->setCurrentIndex(0);
             };
         }},
        {S("tag chips: tags read again"),
         [](Opened& o, test::TempDatabase& db) {
             o.session = db.session();
             auto* tags = new TagSelectionWidget(*o.session);
             o.window = framed(tags);
             Session* session = o.session.get();
             o.rebuild = [tags, session] {
                 TagRepository repository(*session);
                 repository.create_tag(S("harbour"), std::nullopt, std::nullopt);
                 repository.create_tag(S("garden"), std::nullopt, std::nullopt);
                 session->commit();
                 tags->refresh_tags();
             };
         }},
        {S("image list: entries made after its buttons"),
         [](Opened& o, test::TempDatabase&) { o.window = std::make_unique<ImageManagerDialog>(twoImages()); }},
        {S("segment editor: rules added"),
         [](Opened& o, test::TempDatabase& db) {
             o.session = db.session();
             o.segments = std::make_unique<SegmentRepository>(*o.session);
             auto* dialog = new SegmentEditorDialog(*o.segments, std::nullopt);
             o.window.reset(dialog);
             o.rebuild = [dialog] {
                 dialog->add_rule_button()->click();
                 dialog->add_rule_button()->click();
             };
         }},
    };
    return all;
}

} // namespace

class TestTabOrder : public QObject {
    Q_OBJECT
private slots:
    void rebuilt_content_stands_in_reading_order_data() {
        QTest::addColumn<QString>("road");
        for (const auto& [name, road] : roads())
            QTest::newRow(qPrintable(name)) << name;
    }
    void rebuilt_content_stands_in_reading_order() {
        QFETCH(QString, road);
        test::TempDatabase db;
        Opened opened;
        roads().at(road)(opened, db);
        QWidget* window = opened.window.get();
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        opened.rebuild();
        // Checked as soon as the layouts have settled, no time given to timers: a Tab pressed next finds the
        // content in its place.
        const QStringList problems = orderProblems(window);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(S("\n"))));
    }
};

QTEST_MAIN(TestTabOrder)
#include "test_tab_order.moc"

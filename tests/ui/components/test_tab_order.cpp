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
#include "ui/components/tab_order.h"
#include "ui/segmentation/segment_editor_dialog.h"
#include "ui/widgets/embedded_image.h"
#include "ui/widgets/image_manager_dialog.h"
#include "ui/widgets/tag_selection_widget.h"
#include "ui/widgets/template_gallery_widget.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QtTest>
#include <functional>
#include <memory>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

// A window with a field above content and buttons below it, both made before the content's rebuild.
template <class Content> std::unique_ptr<QDialog> framed(Content* content) {
    auto window = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(window.get());
    auto* above = new QLineEdit(window.get());
    above->setAccessibleName(u"Above"_s);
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
        return {u"no controls"_s};
    controls.first()->setFocus(Qt::TabFocusReason);
    QStringList out;
    for (const QString& problem : test::focus_chain_problems(window))
        if (problem.startsWith(u"Tab goes from"_s) || problem.startsWith(u"Tab never reaches"_s))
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
    const QString uri = u"data:image/png;base64,iVBORw0KGgo="_s;
    return u"<p>Before</p>"_s + generate_image_html(uri, u"Harbour"_s, 300, std::nullopt, u"center"_s) +
           generate_image_html(uri, u"Garden"_s, 200, std::nullopt, u"left"_s);
}

using Road = std::function<void(Opened&, test::TempDatabase&)>;

const std::map<QString, Road>& roads() {
    static const std::map<QString, Road> all = {
        {u"gallery: a category chosen"_s,
         [](Opened& o, test::TempDatabase&) {
             auto* gallery = new TemplateGalleryWidget();
             o.window = framed(gallery);
             o.rebuild = [gallery] {
                 gallery->set_category_filter(TemplateCategory::NEWSLETTER);
                 gallery->set_category_filter(std::nullopt);
             };
         }},
        {u"gallery: searched"_s,
         [](Opened& o, test::TempDatabase&) {
             auto* gallery = new TemplateGalleryWidget();
             o.window = framed(gallery);
             o.rebuild = [gallery] {
                 gallery->set_search_text(u"e"_s);
                 gallery->_filter_templates();
             };
         }},
        {u"gallery: narrowed to fewer columns"_s,
         [](Opened& o, test::TempDatabase&) {
             o.window = framed(new TemplateGalleryWidget());
             QWidget* window = o.window.get();
             o.rebuild = [window] {
                 window->resize(560, window->height());
                 QCoreApplication::processEvents();
             };
         }},
        {u"older gallery: a category chosen"_s,
         [](Opened& o, test::TempDatabase&) {
             auto* gallery = new campaigns::TemplateGallery();
             o.window = framed(gallery);
             o.rebuild = [gallery] {
                 gallery->category_combo()->setCurrentIndex(1);
                 gallery->category_combo()->setCurrentIndex(0);
             };
         }},
        {u"tag chips: tags read again"_s,
         [](Opened& o, test::TempDatabase& db) {
             o.session = db.session();
             auto* tags = new TagSelectionWidget(*o.session);
             o.window = framed(tags);
             Session* session = o.session.get();
             o.rebuild = [tags, session] {
                 TagRepository repository(*session);
                 repository.create_tag(u"harbour"_s, std::nullopt, std::nullopt);
                 repository.create_tag(u"garden"_s, std::nullopt, std::nullopt);
                 session->commit();
                 tags->refresh_tags();
             };
         }},
        {u"image list: entries made after its buttons"_s,
         [](Opened& o, test::TempDatabase&) { o.window = std::make_unique<ImageManagerDialog>(twoImages()); }},
        {u"segment editor: rules added"_s,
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

// A dialog whose body scrolls in a view about one card high: cards of texts above a choice (the first card's texts
// before the first stop), or texts far apart from the stops, or a text below the last stop; buttons outside it.
std::unique_ptr<QDialog> scrolledCards(const QString& kind) {
    auto dialog = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(dialog.get());
    auto* area = new QScrollArea(dialog.get());
    area->setWidgetResizable(true);
    keep_focus_in_view(area);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    const auto text = [body, column](const QString& words) { column->addWidget(new QLabel(words, body)); };
    const auto choice = [body, column] {
        auto* row = new QHBoxLayout;
        auto* group = new QButtonGroup(body);
        for (const char* word : {"Send Now", "Decide Later"}) {
            auto* radio = new QRadioButton(QString::fromUtf8(word), body);
            group->addButton(radio);
            row->addWidget(radio);
        }
        group->buttons().constFirst()->setChecked(true);
        column->addLayout(row);
    };
    const int cards = kind == u"cards, each choice below its texts"_s ? 3 : 2;
    for (int card = 0; card < cards; ++card) {
        if (kind == u"a text below the last stop"_s) {
            choice();
            for (int line = 0; line < 3; ++line)
                text(QStringLiteral("Below choice %1, line %2").arg(card).arg(line));
            continue;
        }
        // Far apart: the second card's texts are more than the view, which holds them with a stop either side
        // in two views.
        const int texts = kind != u"stops far apart"_s ? 3 : card == 0 ? 1 : 6;
        for (int line = 0; line < texts; ++line)
            text(QStringLiteral("Card %1, line %2").arg(card).arg(line));
        choice();
    }
    area->setWidget(body);
    layout->addWidget(area);
    layout->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog.get()));
    // A view that holds a card of three lines and its choice, never two.
    const int line = body->fontMetrics().lineSpacing();
    area->setFixedHeight(8 * line + 2 * area->frameWidth());
    return dialog;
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
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"\n"_s)));
    }

    // A body that scrolls brings every text into view as Tab goes round it once, from the first stop on: the texts
    // before each stop (the first card's included, which no stop before it shows), those far from any stop, and
    // one below the last stop; each stop whole in view as it is reached.
    void tab_brings_every_text_of_a_scrolled_body_into_view_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("cards, each choice below its texts") << u"cards, each choice below its texts"_s;
        QTest::newRow("stops far apart") << u"stops far apart"_s;
        QTest::newRow("a text below the last stop") << u"a text below the last stop"_s;
    }
    void tab_brings_every_text_of_a_scrolled_body_into_view() {
        QFETCH(QString, kind);
        std::unique_ptr<QDialog> dialog = scrolledCards(kind);
        dialog->show();
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        test::settle_layouts();
        QRadioButton* first = dialog->findChild<QRadioButton*>();
        first->setFocus(Qt::OtherFocusReason);
        test::settle_layouts();
        QStringList problems;
        for (const QString& problem : test::focus_chain_problems(dialog.get()))
            if (problem.contains(u"out of sight"_s))
                problems << problem;
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"\n"_s)));
    }
};

QTEST_MAIN(TestTabOrder)
#include "test_tab_order.moc"

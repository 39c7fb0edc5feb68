// The campaign editor on heavy content. Targets: the editor opens with its gallery in under 300 ms; a keystroke in a
// content field shows in the preview in under 100 ms for a 200 KB body holding a 150 KB embedded image; the
// Campaigns page over 5,000 campaigns whose bodies hold such images refreshes in under 300 ms.
#include "bench_timing.h"
#include "support/temp_database.h"
#include "templates/builtin_templates.h"
#include "ui/campaigns/campaign_editor_dialog.h"
#include "ui/campaigns/campaign_list_view.h"
#include "ui/widgets/embedded_image.h"
#include "ui/widgets/template_gallery_widget.h"
#include "ui/widgets/token_editor_widget.h"
#include "utils/logging.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QRandomGenerator>
#include <cstdio>

using namespace vonnel;

namespace {

// A photo-like JPEG of about 150 KB: smooth gradients with grain, as a camera picture compresses.
QByteArray photoJpeg() {
    QImage image(900, 600, QImage::Format_RGB32);
    // A fixed seed gives the same picture, and so the same JPEG size, in each run.
    QRandomGenerator rng(42);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // One draw per pixel, 0 to 39, is added to red and green and not to blue. Only red can
            // pass 255: at x = 899 with grain 39 it is 224 + 39 = 263, which wraps to 7.
            const int grain = int(rng.bounded(40));
            image.setPixel(x, y, qRgb((x / 4 + grain) % 256, (y / 3 + grain) % 256, (x + y) / 6 % 256));
        }
    // Goes down from high quality and takes the first file of at most 150 KB, so the picture ends
    // up as near to the limit as whole quality steps allow.
    for (int quality = 98; quality > 10; quality -= 1) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", quality);
        if (bytes.size() <= 150 * 1024)
            return bytes;
    }
    // Reached only if even quality 11 is too large. A Qt without a JPEG writer also gives empty
    // bytes, already in the first pass, and the image size printed below is then 0 KB.
    return {};
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    test::TempDatabase db;
    auto session = db.session();

    const QByteArray jpeg = photoJpeg();
    const QString block = generate_image_html(QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64()),
                                              QStringLiteral("Volunteers at the spring clean-up"), 600);
    // A 150 KB picture is some 200 KB of Base64; a few paragraphs of news go around it.
    QString filler;
    const QStringList words = {QStringLiteral("harbour"), QStringLiteral("volunteers"), QStringLiteral("garden"),
                               QStringLiteral("thank"),   QStringLiteral("community"),  QStringLiteral("meals")};
    QRandomGenerator rng(3);
    // About 40 short paragraphs, tiny beside the picture, so the weight of the body is nearly all
    // Base64.
    for (int i = 0; i < 40; ++i)
        filler += QStringLiteral("<p>") + words[rng.bounded(int(words.size()))] + QStringLiteral(" ") +
                  words[rng.bounded(int(words.size()))] + QStringLiteral(" and more news from the week.</p>\n");
    const QString content = filler.left(filler.size() / 2) + block + filler.mid(filler.size() / 2);

    // Opening: construction, first layout and paint.
    const bench::Figure open = bench::measure(
        [&] {
            // Built inside the lambda, so each run pays for a new dialog, and for destroying it
            // too.
            CampaignEditorDialog editor(*session);
            editor.show();
            // show() only queues the layout and paint work; this lets it happen within the
            // measured time.
            QApplication::processEvents();
            // Rendering into a pixmap forces the gallery to paint now, even where the window
            // system has not yet asked for it.
            editor.gallery()->grab();
        },
        5);
    std::printf("editor opens with its gallery: median %.1f ms, worst %.1f ms (target < 300 ms)\n", open.median,
                open.worst);

    // Typing: from the keystroke until the preview holds it (debounce included).
    CampaignEditorDialog editor(*session);
    editor.show();
    // Emits the gallery's own signal, so the editor takes the template just as when a user
    // confirms it. The name must be that of a built-in template, because the result is
    // dereferenced unchecked.
    emit editor.gallery()->template_confirmed(*find_builtin_template(QStringLiteral("Newsletter - Classic")));
    editor.token_editor()->set_values({{QStringLiteral("featured_content"), content}});
    // Called directly so that the preview already holds the heavy body before the first keystroke
    // is timed.
    editor._refresh_preview();
    // The cast gives null if the template has no such field or it is not a line edit; without the
    // field there is nothing to type into, so the run fails.
    auto* title = qobject_cast<QLineEdit*>(editor.token_editor()->field(QStringLiteral("article1_title")));
    if (!title) {
        std::printf("no article title field\n");
        return 1;
    }
    std::printf("body with image: %.0f KB (image %.0f KB)\n", double(editor.preview_html().size()) / 1024.0,
                double(jpeg.size()) / 1024.0);
    // Counting up matters. Each marker must be absent from the preview it replaces, and going from
    // 10 down to 1 would find "Garden news 1" inside "Garden news 10" at once, without any new
    // render.
    int typed = 0;
    const bench::Figure keystroke = bench::measure(
        [&] {
            const QString marker = QStringLiteral("Garden news %1").arg(++typed);
            title->setText(marker);
            // Keeps the event loop running so that the typing delay can end and the preview can
            // render. There is no time limit: the loop ends only when the marker appears.
            while (!editor.preview_html().contains(marker))
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        },
        15);
    std::printf("keystroke to preview: median %.1f ms, worst %.1f ms (target < 100 ms, %d ms of it the typing delay)\n",
                keystroke.median, keystroke.worst, CampaignEditorDialog::PREVIEW_DELAY_MS);
    // The same render without the typing delay, so that the two can be told apart in the keystroke
    // figure.
    const bench::Figure render = bench::measure([&] { editor._refresh_preview(); }, 15);
    std::printf("one preview render: median %.1f ms, worst %.1f ms\n", render.median, render.worst);
    // One part of that render on its own; the rest is what happens after the tokens are filled.
    const bench::Figure fill = bench::measure([&] { (void)editor.token_editor()->render_template(nullptr, true); }, 15);
    std::printf("  of which filling the tokens: median %.1f ms\n", fill.median);
    QString longText;
    for (int i = 0; i < 500; ++i)
        longText += QStringLiteral("<p>") + words[rng.bounded(int(words.size()))] + QStringLiteral(" news.</p>\n");
    // Two contents in turn, to show whether the embedded image or the amount of markup makes a
    // render slow. The field is set outside the measurement.
    for (const auto& [label, value] : {std::pair{"only the image", block}, std::pair{"only 500 paragraphs of text", longText}}) {
        editor.token_editor()->set_values({{QStringLiteral("featured_content"), value}});
        const bench::Figure part = bench::measure([&] { editor._refresh_preview(); }, 5);
        std::printf("  render with %s in the field: median %.1f ms\n", label, part.median);
    }
    // The editor lives until main returns; hidden, it has nothing to paint while the page is
    // measured.
    editor.hide();

    // The Campaigns page over campaigns that carry such bodies.
    constexpr int CAMPAIGNS = 5000;
    const QString now = DateTime::now().toDbString();
    const char* statuses[] = {"draft", "scheduled", "sending", "sent", "failed"};
    // Each row carries the whole body of some 200 KB, so the 5,000 campaigns come to about 1 GB.
    // Allow for that space and for the time to write it.
    for (int i = 0; i < CAMPAIGNS; ++i)
        session->exec("INSERT INTO campaigns (name, subject, body, status, created_at, updated_at) "
                      "VALUES (?, ?, ?, ?, ?, ?)",
                      QStringLiteral("%1 appeal %2").arg(words[rng.bounded(int(words.size()))]).arg(rng.bounded(9999)),
                      QStringLiteral("News from {{organization_name}} %1").arg(i), content,
                      statuses[rng.bounded(5)], now, now);
    session->commit();
    // INDEXED BY makes SQLite refuse the statement if that index can't serve it, instead of
    // quietly choosing another plan. Stepping through the rows alone gives a lower mark to hold
    // the page's refresh against.
    const bench::Figure scan = bench::measure(
        [&] {
            auto q = session->query("SELECT id, name, subject, status, created_at, scheduled_for, sent_at, from_email, "
                                    "from_name FROM campaigns INDEXED BY idx_campaigns_list ORDER BY id");
            int n = 0;
            while (q.next())
                ++n;
        },
        5);
    std::printf("reading the list columns from their index: median %.1f ms\n", scan.median);
    // Built outside the measurement, so only refreshing counts towards the target.
    CampaignListView view(*session);
    const bench::Figure refresh = bench::measure([&] { view.refresh(); }, 5);
    std::printf("campaign page with %d image-heavy campaigns: refresh median %.1f ms, worst %.1f ms (target < 300 ms)\n",
                CAMPAIGNS, refresh.median, refresh.worst);

    // Medians decide, so one slow run doesn't fail the benchmark. The render, token and index
    // figures only help to explain the three that count.
    const bool ok = open.median < 300 && keystroke.median < 100 && refresh.median < 300;
    std::printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
    return ok ? 0 : 1;
}

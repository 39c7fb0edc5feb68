#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;
class QTreeWidget;
class QShowEvent;
class QTreeWidgetItem;

namespace vonnel {

class SafeTextBrowser;

// The user guide: a modeless window with the built-in guide beside its table of contents, find-as-you-type,
// a font size that follows the application's, detaching from the parent and export to PDF. Close hides it;
// its owner keeps the instance and reuses it.
class HelpDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int DEFAULT_FONT_SIZE = 16;

    explicit HelpDialog(QWidget* parent = nullptr);

    // Shows, raises and activates the guide. An application-modal dialog blocks every other window: over one, the
    // guide becomes that dialog's transient window, so it can be read, scrolled and closed while the dialog waits.
    void present();

    // The guide's view; owners scroll it with scrollToAnchor().
    QTextBrowser* content_browser() const;
    // Scrolls the named anchor to the top; an anchor the guide lacks changes nothing.
    void scroll_to_section(const QString& anchor);

    // Every anchor of the guide, sections and subsections, in reading order.
    static QStringList anchors();
    // The places inside subsections that dialogs open the guide at; the tree lists their subsections.
    static QStringList inner_anchors();
    // The whole guide at a body font size (pixels): style sheet and body.
    // The guide as HTML at the size given in points; light colours (paper) unless dark.
    static QString guide_html(int font_size, bool dark = false);
    // The PDF's first page, ending in a page break.
    static QString title_page_html();

    int font_size() const { return m_fontSize; }
    QTreeWidget* contents_tree() const { return m_tree; }
    QLineEdit* search_box() const { return m_search; }
    // Shown while the search text occurs nowhere in the guide.
    QLabel* search_status() const { return m_searchStatus; }
    QPushButton* detach_button() const { return m_detachButton; }
    QPushButton* pdf_button() const { return m_pdfButton; }

    // Writes the guide as a PDF to path, replacing it only once the whole file is written; on failure
    // returns false with the reason in error and leaves any earlier file as it was.
    bool write_pdf(const QString& path, QString* error) const;

    void _on_font_size_changed(int size);
    void _on_search(const QString& text);
    void _detach_window();
    // Asks for a file, then writes it.
    void _export_pdf();
    // Writes to path and tells the user how it went.
    void _export_pdf_to(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildUi();
    void loadContents();
    QString screenHtml() const;
    void onTreeItemChosen(QTreeWidgetItem* item);
    void selectTreeItem(const QString& anchor);
    void fitContentsWidth();
    void followModalDialog();

    int m_fontSize = DEFAULT_FONT_SIZE;
    bool m_shown = false;
    QString m_pendingAnchor; // asked for before the first show
    SafeTextBrowser* m_browser = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLineEdit* m_search = nullptr;
    QLabel* m_searchStatus = nullptr;
    QPushButton* m_detachButton = nullptr;
    QPushButton* m_pdfButton = nullptr;
};

} // namespace vonnel

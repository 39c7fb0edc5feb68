#pragma once

#include "ui/dialogs/bulk_tag_request.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vonnel {

// Asks which tags to add to, or remove from, many subscribers at once. Writes nothing: the request goes to
// the opener through tag_operation_confirmed.
class BulkTagDialog : public HelpButtonMixin<BulkTagDialog, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "subscriber_list";
    static constexpr int MAX_TAG_LENGTH = 50;

    explicit BulkTagDialog(const QList<qint64>& subscriber_ids, TagOperation operation = TagOperation::ADD,
                           QWidget* parent = nullptr);

    // The input split at commas: trimmed, lower case, no empty entries, first occurrence only.
    static QStringList parse_tags(const QString& text);
    // The message for the first bad tag, or empty text when every tag is acceptable.
    static QString tag_error(const QStringList& tags);

    bool validate();

    TagOperation operation() const { return m_operation; }
    QStringList tags() const;
    QList<qint64> subscriber_ids() const { return m_ids; }

signals:
    void tag_operation_confirmed(const vonnel::BulkTagRequest& request);

private:
    void _setup_ui();
    void _connect_signals();
    void _clear_error();
    void _show_error(const QString& message);
    void _on_operation_changed(bool checked);
    void _on_apply();
    void applyOperationTexts();

    const QList<qint64> m_ids;
    TagOperation m_operation;
    QRadioButton* m_addRadio = nullptr;
    QRadioButton* m_removeRadio = nullptr;
    QLineEdit* m_tagsInput = nullptr;
    QLabel* m_errorLabel = nullptr;
    QLabel* m_helpLabel = nullptr;
    QPushButton* m_applyButton = nullptr;
};

} // namespace vonnel

#pragma once

#include "services/ordered_string_map.h"

#include <QStringList>
#include <QWidget>
#include <vector>

class QFormLayout;
class QLineEdit;

namespace vonnel {

// Sample values of every token of the preview dialog: the fixed samples and the organisation and date from now.
OrderedStringMap template_sample_data();

// One editable sample value per token for the template preview.
class PersonalizationPanel : public QWidget {
    Q_OBJECT
public:
    explicit PersonalizationPanel(QWidget* parent = nullptr);

    void set_tokens(const QStringList& tokens);
    // Token to field text, in ascending token order.
    OrderedStringMap get_values() const;
    QLineEdit* field(const QString& token) const;
    void reset_to_defaults();

signals:
    void values_changed();

private:
    QFormLayout* m_form = nullptr;
    std::vector<std::pair<QString, QLineEdit*>> m_fields;
};

} // namespace vonnel

/*
 * Ties segment fields and operators to the words shown for them, and fields to the operators they
 * offer. The operator groups come first because FIELD_OPERATORS is built from copies of them; a
 * field's kind is later read back by comparing its list with a group. Display names are kept as
 * ordered lists, so they serve both to fill a list in a fixed order and to look up a label. The
 * lookups search these constants and change nothing.
 */
#pragma once

#include "models/enums.h"

#include <QList>
#include <QPair>
#include <QString>
#include <map>

namespace vonnel {

// The words of the rule builder: field and operator labels, and the operators each field offers.

inline const QList<SegmentOperator> STRING_OPERATORS = {SegmentOperator::EQUALS,      SegmentOperator::NOT_EQUALS,
                                                        SegmentOperator::CONTAINS,    SegmentOperator::NOT_CONTAINS,
                                                        SegmentOperator::STARTS_WITH, SegmentOperator::ENDS_WITH,
                                                        SegmentOperator::IS_EMPTY,    SegmentOperator::IS_NOT_EMPTY};
// The text operators without STARTS_WITH and ENDS_WITH; the rest stand in the same order as in
// STRING_OPERATORS.
inline const QList<SegmentOperator> TAG_OPERATORS = {SegmentOperator::EQUALS,   SegmentOperator::NOT_EQUALS,
                                                     SegmentOperator::CONTAINS, SegmentOperator::NOT_CONTAINS,
                                                     SegmentOperator::IS_EMPTY, SegmentOperator::IS_NOT_EMPTY};
// This list also marks a field as numeric: is_numeric_field compares a field's operators with it,
// order included.
inline const QList<SegmentOperator> NUMERIC_OPERATORS = {
    SegmentOperator::EQUALS,    SegmentOperator::NOT_EQUALS,       SegmentOperator::GREATER_THAN,
    SegmentOperator::LESS_THAN, SegmentOperator::GREATER_OR_EQUAL, SegmentOperator::LESS_OR_EQUAL};
// BEFORE and AFTER are set against a date, while the two day operators take a number of days, so
// the value's type depends on the operator and not on the field alone.
inline const QList<SegmentOperator> DATE_OPERATORS = {SegmentOperator::BEFORE, SegmentOperator::AFTER,
                                                      SegmentOperator::IN_LAST_DAYS, SegmentOperator::NOT_IN_LAST_DAYS};
// The operator itself carries the answer here, so a rule on such a field needs no value.
inline const QList<SegmentOperator> BOOLEAN_OPERATORS = {SegmentOperator::IS_TRUE, SegmentOperator::IS_FALSE};

// In the order the field list shows them.
inline const QList<QPair<SegmentField, QString>> FIELD_DISPLAY_NAMES = {
    {SegmentField::EMAIL, QStringLiteral("Email")},
    {SegmentField::NAME, QStringLiteral("Name")},
    {SegmentField::TAGS, QStringLiteral("Tags")},
    {SegmentField::CONSENT_GIVEN, QStringLiteral("Has Consent")},
    {SegmentField::CONSENT_DATE, QStringLiteral("Consent Date")},
    {SegmentField::CREATED_AT, QStringLiteral("Created Date")},
    {SegmentField::UPDATED_AT, QStringLiteral("Updated Date")},
    {SegmentField::EMAIL_DOMAIN, QStringLiteral("Email Domain")},
    {SegmentField::TOTAL_EMAILS_RECEIVED, QStringLiteral("Emails Received")},
    {SegmentField::TOTAL_OPENS, QStringLiteral("Total Opens")},
    {SegmentField::TOTAL_CLICKS, QStringLiteral("Total Clicks")},
    {SegmentField::OPEN_RATE, QStringLiteral("Open Rate (%)")},
    {SegmentField::CLICK_RATE, QStringLiteral("Click Rate (%)")},
    {SegmentField::LAST_EMAIL_DATE, QStringLiteral("Last Email Date")},
    {SegmentField::LAST_OPEN_DATE, QStringLiteral("Last Open Date")},
    {SegmentField::LAST_CLICK_DATE, QStringLiteral("Last Click Date")},
    {SegmentField::DAYS_SINCE_LAST_ENGAGEMENT, QStringLiteral("Days Since Engagement")},
};

// Labels reach further than the choices in FIELD_OPERATORS: BETWEEN, IN_LIST and NOT_IN_LIST have
// a text here but stand in none of the operator groups above.
inline const QList<QPair<SegmentOperator, QString>> OPERATOR_DISPLAY_NAMES = {
    {SegmentOperator::EQUALS, QStringLiteral("equals")},
    {SegmentOperator::NOT_EQUALS, QStringLiteral("does not equal")},
    {SegmentOperator::CONTAINS, QStringLiteral("contains")},
    {SegmentOperator::NOT_CONTAINS, QStringLiteral("does not contain")},
    {SegmentOperator::STARTS_WITH, QStringLiteral("starts with")},
    {SegmentOperator::ENDS_WITH, QStringLiteral("ends with")},
    {SegmentOperator::IS_EMPTY, QStringLiteral("is empty")},
    {SegmentOperator::IS_NOT_EMPTY, QStringLiteral("is not empty")},
    {SegmentOperator::GREATER_THAN, QStringLiteral("is greater than")},
    {SegmentOperator::LESS_THAN, QStringLiteral("is less than")},
    {SegmentOperator::GREATER_OR_EQUAL, QStringLiteral("is at least")},
    {SegmentOperator::LESS_OR_EQUAL, QStringLiteral("is at most")},
    {SegmentOperator::BETWEEN, QStringLiteral("is between")},
    {SegmentOperator::BEFORE, QStringLiteral("is before")},
    {SegmentOperator::AFTER, QStringLiteral("is after")},
    {SegmentOperator::IN_LAST_DAYS, QStringLiteral("is within last N days")},
    {SegmentOperator::NOT_IN_LAST_DAYS, QStringLiteral("is not within last N days")},
    {SegmentOperator::IS_TRUE, QStringLiteral("is true")},
    {SegmentOperator::IS_FALSE, QStringLiteral("is false")},
    {SegmentOperator::IN_LIST, QStringLiteral("is in list")},
    {SegmentOperator::NOT_IN_LIST, QStringLiteral("is not in list")},
};

// The order within a group matters: the first operator is the one a row falls back to when a
// stored operator is not offered, for example EQUALS for EMAIL and BEFORE for CREATED_AT.
inline const std::map<SegmentField, QList<SegmentOperator>> FIELD_OPERATORS = {
    {SegmentField::EMAIL, STRING_OPERATORS},
    {SegmentField::NAME, STRING_OPERATORS},
    {SegmentField::TAGS, TAG_OPERATORS},
    {SegmentField::CONSENT_GIVEN, BOOLEAN_OPERATORS},
    {SegmentField::CONSENT_DATE, DATE_OPERATORS},
    {SegmentField::CREATED_AT, DATE_OPERATORS},
    {SegmentField::UPDATED_AT, DATE_OPERATORS},
    {SegmentField::EMAIL_DOMAIN, STRING_OPERATORS},
    {SegmentField::TOTAL_EMAILS_RECEIVED, NUMERIC_OPERATORS},
    {SegmentField::TOTAL_OPENS, NUMERIC_OPERATORS},
    {SegmentField::TOTAL_CLICKS, NUMERIC_OPERATORS},
    {SegmentField::OPEN_RATE, NUMERIC_OPERATORS},
    {SegmentField::CLICK_RATE, NUMERIC_OPERATORS},
    {SegmentField::LAST_EMAIL_DATE, DATE_OPERATORS},
    {SegmentField::LAST_OPEN_DATE, DATE_OPERATORS},
    {SegmentField::LAST_CLICK_DATE, DATE_OPERATORS},
    {SegmentField::DAYS_SINCE_LAST_ENGAGEMENT, NUMERIC_OPERATORS},
};

// Walks the list and returns the first match, so OPEN_RATE gives "Open Rate (%)".
inline QString field_display_name(SegmentField field) {
    for (const auto& [f, label] : FIELD_DISPLAY_NAMES)
        if (f == field)
            return label;
    // A field without an entry in the list still gets a readable text, its own enum word.
    return toString(field);
}

// Works as field_display_name does, so IN_LAST_DAYS gives "is within last N days" with the N left
// as it stands.
inline QString operator_display_name(SegmentOperator op) {
    for (const auto& [o, label] : OPERATOR_DISPLAY_NAMES)
        if (o == op)
            return label;
    // Reached for an operator that has no label in the list.
    return toString(op);
}

// Tells numeric fields by their operators, so no second list of them has to be kept. TOTAL_OPENS
// and OPEN_RATE give true; CREATED_AT gives false, although IN_LAST_DAYS takes a number.
inline bool is_numeric_field(SegmentField field) {
    auto it = FIELD_OPERATORS.find(field);
    // The end check comes first because a field missing from the map has no list to compare; it
    // counts as not numeric. A field given its own variant of the numeric operators would also
    // give false.
    return it != FIELD_OPERATORS.end() && it->second == NUMERIC_OPERATORS;
}

// The rate fields are typed as percentages and compared as the fractions the engine computes.
inline bool is_rate_field(SegmentField field) {
    // Both fields are numeric as well, so code that treats the two kinds differently has to ask
    // for the rate first.
    return field == SegmentField::OPEN_RATE || field == SegmentField::CLICK_RATE;
}

} // namespace vonnel

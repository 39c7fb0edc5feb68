/*
 * Checks that enumerations convert to text and back without loss, and that the event groups and
 * category names built on them keep their content and order. One template does the round trip for
 * each enumeration, walking its list of texts and its list of members in step. The number passed
 * to it is the expected count of members, so a new member fails the test until its count here is
 * raised.
 */
#include "models/enums.h"

#include <QSet>
#include <QtTest>

using namespace vonnel;

namespace {
// Every text maps back to its own member, texts are distinct lower-case words, and unknown text has no member.
template <class E> void checkRoundTrip(int expectedCount) {
    const QStringList values = enumValues<E>();
    // By default a failed check returns from this helper only, so the calling test still goes on
    // to the next enumeration.
    QCOMPARE(values.size(), expectedCount);
    // A set drops duplicates, so the sizes agree only if every text is distinct.
    QCOMPARE(QSet<QString>(values.begin(), values.end()).size(), expectedCount);
    const QList<E> members = enumMembers<E>();
    for (int i = 0; i < values.size(); ++i) {
        QCOMPARE(values[i], values[i].toLower());
        // Relies on both lists having the same order: the text at index i must belong to the
        // member at index i.
        QCOMPARE(toString(members[i]), values[i]);
        QCOMPARE(enumFromString<E>(values[i]), std::optional<E>(members[i]));
        // Lookup is case-sensitive; "OPEN" finds nothing where "open" does.
        QVERIFY(!enumFromString<E>(values[i].toUpper()));
    }
    QVERIFY(!enumFromString<E>(QString()));
}
} // namespace

class TestEnums : public QObject {
    Q_OBJECT
private slots:
    void everyEnumerationRoundTrips() {
        checkRoundTrip<CampaignStatus>(5);
        checkRoundTrip<DeliveryStatus>(8);
        checkRoundTrip<EmailEventType>(11);
        checkRoundTrip<BounceType>(3);
        checkRoundTrip<ScheduleStatus>(6);
        checkRoundTrip<RecurrenceType>(5);
        checkRoundTrip<SegmentField>(17);
        checkRoundTrip<SegmentOperator>(21);
        checkRoundTrip<SegmentCombineOperator>(2);
        checkRoundTrip<AuditActionType>(21);
        checkRoundTrip<TemplateCategory>(8);
    }

    void memberNamesMatchTheirTexts() {
        // The text has no underscore although the member name has one, so texts cannot be derived
        // from names by lower-casing alone.
        QCOMPARE(toString(EmailEventType::SPAM_REPORT), QStringLiteral("spamreport"));
        QCOMPARE(toString(SegmentField::DAYS_SINCE_LAST_ENGAGEMENT), QStringLiteral("days_since_last_engagement"));
        QCOMPARE(toString(SegmentOperator::NOT_IN_LIST), QStringLiteral("not_in_list"));
        QCOMPARE(toString(AuditActionType::CONFIG_CHANGED), QStringLiteral("config_changed"));
        QCOMPARE(toString(ScheduleStatus::MISSED), QStringLiteral("missed"));
        QCOMPARE(toString(RecurrenceType::BIWEEKLY), QStringLiteral("biweekly"));
        QCOMPARE(toString(TemplateCategory::THANK_YOU), QStringLiteral("thank_you"));
    }

    void eventGroupsInTheirOrder() {
        // List comparison includes the order, so moving a member within a group fails as well.
        QCOMPARE(engagement_events(), QList<EmailEventType>({EmailEventType::OPEN, EmailEventType::CLICK}));
        QCOMPARE(negative_events(), QList<EmailEventType>({EmailEventType::BOUNCE, EmailEventType::SPAM_REPORT,
                                                           EmailEventType::UNSUBSCRIBE, EmailEventType::DROPPED}));
    }

    void categoryDisplayNames() {
        QStringList values;
        for (const auto& [value, name] : template_category_display_names())
            values << value;
        // The display names must have one entry per category, in the order of the enumeration.
        QCOMPARE(values, enumValues<TemplateCategory>());
        QCOMPARE(template_category_display_name(QStringLiteral("event")),
                 std::optional<QString>(QStringLiteral("Event Invitation")));
        QCOMPARE(template_category_display_name(QStringLiteral("update")),
                 std::optional<QString>(QStringLiteral("General Update")));
        // An unknown category gives no name here, rather than its own text.
        QVERIFY(!template_category_display_name(QStringLiteral("promo")));
    }
};

QTEST_GUILESS_MAIN(TestEnums)
#include "test_enums.moc"

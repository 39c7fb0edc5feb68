/*
 * Checks how addresses are found in unsubscribe mails and which of them are ticked, meaning
 * proposed for removal. The constants are whole mails or bodies, which mail() completes with
 * headers; the data methods pair them with expected rows and the test methods turn the scanner's
 * results into the same text form. Three ways in are covered: a raw message, pasted text, and a
 * scan of a mailbox on a test server. The rule throughout is that the author of a request is
 * ticked, while addresses merely mentioned, quoted or passed along are listed without a tick.
 */
#include "services/imap/mail_address.h"
#include "services/imap/unsubscribe_request_scanner.h"
#include "support/imap_test_server.h"

#include <QHash>
#include <QtTest>
#include <tuple>

using namespace vonnel;
using test::ImapTestServer;
using namespace Qt::StringLiterals;

namespace {

// The "=" at the line end is a soft break, so the second address follows on the same decoded line,
// and =E2=80=94 is a dash in UTF-8. The sender also appears in the text in other capitals, which
// gives two raw finds but one merged row. The HTML alternative holds an address of its own, which
// shows that it is read although a plain part exists.
const QByteArray MULTIPART_QP = "From: \"Ann Example\" <Ann@Example.org>\r\n"
                                "Subject: Unsubscribe Request\r\n"
                                "MIME-Version: 1.0\r\n"
                                "Content-Type: multipart/alternative; boundary=\"b1\"\r\n"
                                "\r\n"
                                "--b1\r\n"
                                "Content-Type: text/plain; charset=utf-8\r\n"
                                "Content-Transfer-Encoding: quoted-printable\r\n"
                                "\r\n"
                                "Please remove ann@example.org and also my other address =\r\n"
                                "ann.other@example.net =E2=80=94 thanks\r\n"
                                "--b1\r\n"
                                "Content-Type: text/html; charset=utf-8\r\n"
                                "\r\n"
                                "<p>html-only@example.com</p>\r\n"
                                "--b1--\r\n";

// Has no plain text part at all, so the address is found only if the HTML part is read.
const QByteArray HTML_ONLY_MULTIPART = "From: html@example.org\r\n"
                                       "Subject: Unsubscribe Request\r\n"
                                       "MIME-Version: 1.0\r\n"
                                       "Content-Type: multipart/mixed; boundary=\"b2\"\r\n"
                                       "\r\n"
                                       "--b2\r\n"
                                       "Content-Type: text/html; charset=utf-8\r\n"
                                       "\r\n"
                                       "<p>hidden@example.com</p>\r\n"
                                       "--b2--\r\n";

// The whole body is HTML without any multipart wrapper, and the address touches tags on both
// sides, which must not become part of it.
const QByteArray SINGLE_HTML = "From: single@example.org\r\n"
                               "Subject: Unsubscribe Request\r\n"
                               "MIME-Version: 1.0\r\n"
                               "Content-Type: text/html; charset=utf-8\r\n"
                               "\r\n"
                               "<p>Remove <b>in-html@example.com</b></p>\r\n";

// "Désinscription de dédé@..." in base64 of ISO-8859-1 text: the é bytes must not spoil decoding.
const QByteArray BASE64_LATIN1 = "From: =?iso-8859-1?q?Andr=E9?= <andre@example.fr>\r\n"
                                 "Subject: Unsubscribe Request\r\n"
                                 "MIME-Version: 1.0\r\n"
                                 "Content-Type: multipart/mixed; boundary=\"b3\"\r\n"
                                 "\r\n"
                                 "--b3\r\n"
                                 "Content-Type: text/plain; charset=iso-8859-1\r\n"
                                 "Content-Transfer-Encoding: base64\r\n"
                                 "\r\n" +
                                 QByteArray("D\xe9sinscription: andre.dupont@example.fr, merci \xe0 vous").toBase64() +
                                 "\r\n"
                                 "--b3--\r\n";

// Neither the From line nor the body holds an address. Such a mail still yields a row, with an
// empty email, so that it is not lost from the account.
const QByteArray NO_ADDRESS = "From: Undisclosed sender\r\n"
                              "Subject: Unsubscribe Request\r\n"
                              "\r\n"
                              "please unsubscribe me\r\n";

// Declared UTF-8 but carrying a stray Latin-1 byte: the byte is dropped, the rest is read.
const QByteArray BAD_BYTES = "From: nobody\r\n"
                             "Subject: Unsubscribe Request\r\n"
                             "Content-Type: text/plain; charset=utf-8\r\n"
                             "\r\n"
                             "caf\xe9 stray@example.com\r\n";

// The charset name is made up, so no decoder can be found by it; the body is plain ASCII and reads
// the same in the fallback.
const QByteArray UNKNOWN_CHARSET = "From: who@example.org\r\n"
                                   "Subject: Unsubscribe Request\r\n"
                                   "Content-Type: text/plain; charset=x-no-such-charset\r\n"
                                   "\r\n"
                                   "body@example.org\r\n";

// A reply to the newsletter: the requester is the sender; the quoted newsletter names other people.
const QByteArray QUOTED_NEWSLETTER = "From: Paul <paul@example.org>\r\n"
                                     "Subject: Re: Unsubscribe Request\r\n"
                                     "Date: Mon, 3 Jun 2024 22:55:00 +0000\r\n"
                                     "\r\n"
                                     "Please take me off, paul@example.org.\r\n"
                                     "\r\n"
                                     "On Mon, 3 Jun 2024 at 10:00, Charity News\r\n"
                                     "<news@charity.org> wrote:\r\n"
                                     "> Ask our coordinator maria@example.org\r\n"
                                     "> or write to helpdesk@example.org\r\n";

// A member forwards another person's request, writing that she herself stays.
const QByteArray FORWARDED_INLINE = "From: Mia Member <mia@example.org>\r\n"
                                    "Subject: Fwd: Unsubscribe Request\r\n"
                                    "Date: Tue, 4 Jun 2024 08:00:00 +0000\r\n"
                                    "\r\n"
                                    "Joe asked me to pass this on. I (mia@example.org) want to stay on the list!\r\n"
                                    "\r\n"
                                    "---------- Forwarded message ---------\r\n"
                                    "From: Joe <joe@example.org>\r\n"
                                    "Subject: Unsubscribe Request\r\n"
                                    "\r\n"
                                    "Please remove joe@example.org\r\n";

// The quoted part has no ">" marks and no blank line before it, so only the divider line shows
// where the sender's own text ends.
const QByteArray OUTLOOK_REPLY = "From: al@example.org\r\n"
                                 "Subject: RE: Unsubscribe Request\r\n"
                                 "\r\n"
                                 "remove me\r\n"
                                 "-----Original Message-----\r\n"
                                 "From: News <news@charity.org>\r\n"
                                 "Questions? office@example.org\r\n";

// The forwarded request travels as a message/rfc822 part with its own header. Kim is its sender,
// while kim.other@ stands only in its text, so the two must come out differently.
const QByteArray ATTACHED_MESSAGE = "From: kay@example.org\r\n"
                                    "Subject: Unsubscribe Request\r\n"
                                    "MIME-Version: 1.0\r\n"
                                    "Content-Type: multipart/mixed; boundary=\"m1\"\r\n"
                                    "\r\n"
                                    "--m1\r\n"
                                    "Content-Type: text/plain\r\n"
                                    "\r\n"
                                    "See the attached request from Kim; I stay.\r\n"
                                    "--m1\r\n"
                                    "Content-Type: message/rfc822\r\n"
                                    "\r\n"
                                    "From: kim@example.org\r\n"
                                    "Subject: Unsubscribe Request\r\n"
                                    "\r\n"
                                    "Please remove kim.other@example.org too\r\n"
                                    "--m1--\r\n";

// Forwarding one's own earlier request is still one's own request.
const QByteArray OWN_REQUEST_FORWARDED = "From: Lee <lee@example.org>\r\n"
                                         "Subject: Fwd: Unsubscribe Request\r\n"
                                         "\r\n"
                                         "Sent this a week ago, still getting mail.\r\n"
                                         "---------- Forwarded message ---------\r\n"
                                         "From: Lee <LEE@example.org>\r\n"
                                         "\r\n"
                                         "Please remove lee@example.org\r\n";

// A mail of one text part (type "plain" or "html", UTF-8) from sender with the subject, extra header lines first.
QByteArray mail(const QByteArray& from, const QByteArray& subject, const QByteArray& body,
                const QByteArray& type = "plain", const QByteArray& extraHeaders = {}) {
    // Goes to bare line feeds first, so that a body already using CRLF does not end up with
    // doubled carriage returns: "a\r\nb" becomes "a\nb" and then "a\r\nb" again.
    QByteArray crlf = body;
    crlf.replace("\r\n", "\n").replace("\n", "\r\n");
    // The extra headers are put in as they are, so each must end in CRLF or it would run into the
    // From line. The 8bit encoding lets UTF-8 bodies through unencoded.
    return extraHeaders + "From: " + from + "\r\nSubject: " + subject + "\r\nMIME-Version: 1.0\r\nContent-Type: text/" +
           type +
           "; charset=utf-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n" +
           crlf;
}

// Real reply and forward shapes of the common mail programs. The requester is tom@ (or the forwarder mia@);
// the quoted newsletter names maria@ and frank@, who asked nothing; joe@ is another person whose mail is forwarded.
const QByteArray TOM = "Tom <tom@example.org>";
// The organisation's own address: its newsletter, quoted in replies, is no other person's request.
const QStringList OWN{QStringLiteral("news@charity.org")};
const QByteArray MIA = "Mia Member <mia@example.org>";

// The To line inside the quoted block is Tom's own address. That must not cost him his tick: he
// stays the sender, and the repeat is merged into his row.
const char* OUTLOOK_TEXT_EN = "Please unsubscribe me.\n\nTom\n\n________________________________\n"
                              "From: Charity News <news@charity.org>\nSent: Monday, June 3, 2024 10:00 AM\n"
                              "To: tom@example.org\nSubject: Unsubscribe Request\n\n"
                              "Questions? Ask our coordinator maria@example.org\n";
// Has no rule line, so the quote begins at the header block itself, in German labels.
const char* OUTLOOK_TEXT_DE = "Bitte tragen Sie mich aus.\n\nVon: Charity News <news@charity.org>\n"
                              "Gesendet: Montag, 3. Juni 2024 10:00\nAn: tom@example.org\n"
                              "Betreff: Unsubscribe Request\n\nFragen? maria@example.org hilft gern.\n";
// French puts a space before the colon, and the recipient label is a single accented letter, so a
// label cannot be taken as plain ASCII followed directly by a colon.
const char* OUTLOOK_TEXT_FR = "Merci de me d\xc3\xa9sinscrire.\n\n________________________________\n"
                              "De : Charity News <news@charity.org>\n"
                              "Envoy\xc3\xa9 : lundi 3 juin 2024 10:00\n\xc3\x80 : tom@example.org\n"
                              "Objet : Unsubscribe Request\n\nContact : maria@example.org\n";
// The date label is two words, "Enviado el", and the sender label "De" is the same as in the
// Portuguese sample below.
const char* OUTLOOK_TEXT_ES = "Por favor, darme de baja.\n\nDe: Charity News <news@charity.org>\n"
                              "Enviado el: lunes, 3 de junio de 2024 10:00\nPara: tom@example.org\n"
                              "Asunto: Unsubscribe Request\n\nContacto: maria@example.org\n";
// The recipient label is the single letter "A", which is weak evidence alone; the lines around it
// make it a header block.
const char* OUTLOOK_TEXT_IT = "Vi prego di cancellarmi.\n\nDa: Charity News <news@charity.org>\n"
                              "Inviato: luned\xc3\xac 3 giugno 2024 10:00\nA: tom@example.org\n"
                              "Oggetto: Unsubscribe Request\n\nContatto: maria@example.org\n";
const char* OUTLOOK_TEXT_NL = "Graag uitschrijven.\n\nVan: Charity News <news@charity.org>\n"
                              "Verzonden: maandag 3 juni 2024 10:00\nAan: tom@example.org\n"
                              "Onderwerp: Unsubscribe Request\n\nContact: maria@example.org\n";
// Shares "De" and "Para" with Spanish but has its own words for the date and the subject.
const char* OUTLOOK_TEXT_PT = "Por favor, removam-me.\n\nDe: Charity News <news@charity.org>\n"
                              "Enviada em: segunda-feira, 3 de junho de 2024 10:00\nPara: tom@example.org\n"
                              "Assunto: Unsubscribe Request\n\nContato: maria@example.org\n";
// Outlook on a phone and Outlook for Mac: the header on one line, or Date in place of Sent.
const char* OUTLOOK_ONE_LINE = "Unsubscribe please\n\nFrom: Charity News <news@charity.org> Sent: Monday, June 3, "
                               "2024 10:00:00 AM To: tom@example.org Subject: Unsubscribe Request\n"
                               "Ask maria@example.org\n";
// There is a Date line where other Outlook versions write Sent, and the recipient is given with a
// name and angle brackets.
const char* OUTLOOK_MAC = "Remove me\n\nFrom: Charity News <news@charity.org>\nDate: Monday, 3 June 2024 at 10:00\n"
                          "To: Tom <tom@example.org>\nSubject: Unsubscribe Request\n\nAsk maria@example.org\n";
// Attribution lines of Gmail, Thunderbird, Apple Mail in the seven languages, wrapped as Gmail wraps them, and
// quoted without ">" marks (as some programs send their text part).
const char* GMAIL_DE = "Bitte austragen.\n\nAm Mo., 3. Juni 2024 um 10:00 Uhr schrieb Charity News <\n"
                       "news@charity.org>:\n\nFragen an maria@example.org\n";
// This attribution gives a name but no address, so the expected rows are Tom and Maria without the
// newsletter. The quoted text follows on the very next line.
const char* THUNDERBIRD_DE = "Bitte austragen.\n\nAm 03.06.24 um 10:00 schrieb Charity News:\n"
                             "Fragen an maria@example.org\n";
// A no-break space stands before the closing colon. The literal is split after the accented letter
// because a hex escape takes in all hex digits that follow, and the "c" of "crit" is one.
const char* GMAIL_FR = "Merci de me retirer.\n\nLe lun. 3 juin 2024 \xc3\xa0 10:00, Charity News "
                       "<news@charity.org> a \xc3\xa9"
                       "crit\xc2\xa0:\n\nContact maria@example.org\n";
// The address sits in angle brackets inside round ones, and the verb that closes the attribution
// is wrapped onto the next line.
const char* GMAIL_ES = "Darme de baja.\n\nEl lun, 3 jun 2024 a las 10:00, Charity News (<news@charity.org>)\n"
                       "escribi\xc3\xb3:\n\nContacto maria@example.org\n";
const char* GMAIL_IT = "Cancellatemi.\n\nIl giorno lun 3 giu 2024 alle ore 10:00 Charity News <news@charity.org> "
                       "ha scritto:\n\nContatto maria@example.org\n";
const char* THUNDERBIRD_NL = "Uitschrijven graag.\n\nOp 03-06-2024 om 10:00 schreef Charity News:\n"
                             "Contact maria@example.org\n";
// The verb is split around the name, "heeft ... het volgende geschreven", so the words that mark
// the attribution are far apart.
const char* APPLE_NL = "Uitschrijven graag.\n\nOp 3 jun. 2024, om 10:00 heeft Charity News <news@charity.org> het "
                       "volgende geschreven:\n\nContact maria@example.org\n";
const char* GMAIL_PT = "Removam-me.\n\nEm seg., 3 de jun. de 2024 \xc3\xa0s 10:00, Charity News <news@charity.org>\n"
                       "escreveu:\n\nContato maria@example.org\n";
// The date itself is full of commas, and the name comes only after the last of them.
const char* YAHOO_EN = "Remove me please\n\nOn Monday, June 3, 2024, 10:00:00 AM GMT+2, Charity News "
                       "<news@charity.org> wrote:\n\nAsk maria@example.org\n";
// Forwards of another person's request, in the forward lines of several programs and languages.
const char* GMAIL_FWD_DE = "Joe bat mich, das weiterzuleiten. Ich (mia@example.org) bleibe!\n\n"
                           "---------- Weitergeleitete Nachricht ---------\nVon: Joe <joe@example.org>\n"
                           "Date: Mo., 3. Juni 2024 um 09:00 Uhr\nSubject: Unsubscribe Request\n"
                           "To: <news@charity.org>\n\nPlease remove joe@example.org\n";
// The subject comes first and the sender third, with tabs after the colons, so the sender must be
// found by its label and not by its place in the block.
const char* THUNDERBIRD_FWD_FR = "De la part de Joe.\n\n-------- Message transf\xc3\xa9r\xc3\xa9 --------\n"
                                 "Sujet : \tUnsubscribe Request\nDate : \tMon, 3 Jun 2024 09:00:00 +0000\n"
                                 "De : \tJoe <joe@example.org>\nPour : \tnews@charity.org\n\n"
                                 "Please remove joe@example.org\n";
// The forward is announced by a sentence without dashes, and a blank line separates it from the
// header block.
const char* APPLE_FWD_ES = "Para vosotros.\n\nInicio del mensaje reenviado:\n\nDe: Joe <joe@example.org>\n"
                           "Asunto: Unsubscribe Request\nFecha: 3 de junio de 2024, 9:00:00 CEST\n"
                           "Para: news@charity.org\n\nPlease remove joe@example.org\n";
// Split in three places because "b", "e" and "d" are hex digits and would be drawn into the escape
// before them. The block names no recipient, so the newsletter address is not expected for this
// mail.
const char* APPLE_FWD_FR = "Pour info.\n\nD\xc3\xa9"
                           "but du message r\xc3\xa9"
                           "exp\xc3\xa9"
                           "di\xc3\xa9 :\n\n"
                           "De: Joe <joe@example.org>\nObjet: Unsubscribe Request\n\nPlease remove joe@example.org\n";
// The sender's label is "Mittente", not the "Da" of the Italian Outlook sample, and there is no
// recipient line.
const char* TB_FWD_IT = "Inoltro.\n\n-------- Messaggio Inoltrato --------\nOggetto: \tUnsubscribe Request\n"
                        "Data: \tMon, 3 Jun 2024 09:00:00 +0000\nMittente: \tJoe <joe@example.org>\n\n"
                        "Please remove joe@example.org\n";
const char* GMAIL_FWD_NL = "Doorgestuurd.\n\n---------- Doorgestuurd bericht ---------\nVan: Joe <joe@example.org>\n"
                           "Date: ma 3 jun 2024 om 09:00\n\nPlease remove joe@example.org\n";
const char* GMAIL_FWD_PT = "Encaminhando.\n\n---------- Mensagem encaminhada ---------\nDe: Joe <joe@example.org>\n"
                           "Date: seg., 3 de jun. de 2024\n\nPlease remove joe@example.org\n";
// In OUTLOOK_REPLY the English form of this line stands above the newsletter, here above Joe's
// mail. The line alone therefore does not tell a reply from a forward; whose mail follows does.
const char* OUTLOOK_FWD_DE = "Zur Info.\n\n-----Urspr\xc3\xbcngliche Nachricht-----\nVon: Joe <joe@example.org>\n"
                             "Gesendet: Montag, 3. Juni 2024 09:00\nAn: news@charity.org\n"
                             "Betreff: Unsubscribe Request\n\nBitte entfernen Sie joe@example.org\n";
// An Outlook forward names the forwarded mail only by its subject's prefix and the header block.
const char* OUTLOOK_FW_NO_MARKER = "FYI\n\nDe: Joe <joe@example.org>\nEnviado el: lunes, 3 de junio de 2024 9:00\n"
                                   "Para: news@charity.org\nAsunto: Unsubscribe Request\n\n"
                                   "Please remove joe@example.org\n";
// Forwarding one's own earlier request, in Spanish Outlook's shape: still the sender's request.
const char* OUTLOOK_OWN_FWD_ES = "Sigo recibiendo correos.\n\nDe: Lee <lee@example.org>\n"
                                 "Enviado el: lunes, 3 de junio de 2024 9:00\nPara: news@charity.org\n"
                                 "Asunto: Unsubscribe Request\n\nPlease remove lee@example.org\n";
// The request the program's own Unsubscribe link writes.
const char* OWN_LINK = "Please remove the following email from your mailing list:\n\nEmail: ivy.lee@example.org\n"
                       "Name: Ivy Lee\n\nThank you.";

// HTML-only replies, as their programs write them.
const char* APPLE_HTML = "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>"
                         "<body style=\"overflow-wrap: break-word;\">Please remove me.<br><div><br>"
                         "<blockquote type=\"cite\"><div>Our volunteer frank@example.org writes:</div>"
                         "<div>Join us!</div></blockquote></div><br></body></html>";
// The attribution stands outside the blockquote but inside the gmail_quote div, so the newsletter
// address counts as quoted only if the div does. It is also split over entities and a link, and a
// narrow no-break space stands in the time.
const char* GMAIL_HTML = "<div dir=\"ltr\">Please unsubscribe me</div><br><div class=\"gmail_quote\">"
                         "<div dir=\"ltr\" class=\"gmail_attr\">On Mon, Jun 3, 2024 at 10:00\u202fAM Charity News &lt;"
                         "<a href=\"mailto:news@charity.org\">news@charity.org</a>&gt; wrote:<br></div>"
                         "<blockquote class=\"gmail_quote\" style=\"margin:0px 0px 0px 0.8ex;border-left:1px solid "
                         "rgb(204,204,204);padding-left:1ex\">Contact frank@example.org</blockquote></div>";
// Outlook on Windows: the reply header is a bordered div, the quoted mail its following siblings.
const char* OUTLOOK_HTML_DE =
    "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"><head><style><!-- p.MsoNormal {margin:0cm;} --></style>"
    "</head><body lang=\"DE\"><div class=\"WordSection1\"><p class=\"MsoNormal\">Bitte austragen.<o:p></o:p></p>"
    "<p class=\"MsoNormal\"><o:p>&nbsp;</o:p></p><div><div style=\"border:none;border-top:solid #E1E1E1 1.0pt;"
    "padding:3.0pt 0cm 0cm 0cm\"><p class=\"MsoNormal\"><b>Von:</b> Charity News &lt;news@charity.org&gt; <br>"
    "<b>Gesendet:</b> Montag, 3. Juni 2024 10:00<br><b>An:</b> tom@example.org<br><b>Betreff:</b> Newsletter"
    "<o:p></o:p></p></div></div><p class=\"MsoNormal\">Fragen an maria@example.org<o:p></o:p></p></div></body></html>";
// Outlook on the web: "appendonsend", then the divRplyFwdMsg header, then the quoted mail.
const char* OWA_HTML = "<div dir=\"ltr\"><div>Please remove me</div><div id=\"appendonsend\"></div>"
                       "<hr style=\"display:inline-block;width:98%\" tabindex=\"-1\"><div id=\"divRplyFwdMsg\" "
                       "dir=\"ltr\"><font face=\"Calibri, sans-serif\"><b>From:</b> Charity News &lt;news@charity.org"
                       "&gt;<br><b>Sent:</b> Monday, June 3, 2024 10:00<br><b>To:</b> tom@example.org<br>"
                       "<b>Subject:</b> News</font><div>&nbsp;</div></div><div>Ask maria&#64;example.org</div></div>";
// The cite attribute holds a message id that looks like an address. It is no text of the mail, and
// the expected rows do not list it.
const char* THUNDERBIRD_HTML = "<p>Please remove me.</p><div class=\"moz-cite-prefix\">Am 03.06.24 um 10:00 schrieb "
                               "Charity News:<br></div><blockquote type=\"cite\" cite=\"mid:abc@charity.org\">"
                               "<p>Fragen an maria@example.org</p></blockquote>";
// The class name carries a prefix, "ydp2yahoo_quoted", so comparing the whole name with
// "yahoo_quoted" would miss it. The attribution is French and written with entities.
const char* YAHOO_HTML = "<div class=\"ydp1\"><div>Remove me please</div></div><div id=\"ydp2yahoo_quoted_3\" "
                         "class=\"ydp2yahoo_quoted\"><div>Le lundi 3 juin 2024, 10:00, Charity News "
                         "&lt;news@charity.org&gt; a &eacute;crit&nbsp;:</div><div>Contact maria@example.org</div>"
                         "</div>";
// The sender's name and address are spread over several nested tags, and the header lines are
// parted by br tags, so the block can be read only once the markup is turned into lines of text.
const char* GMAIL_HTML_FWD = "<div dir=\"ltr\">Joe asked me to pass this on; I stay.<br><br><div class=\"gmail_quote\">"
                             "<div dir=\"ltr\" class=\"gmail_attr\">---------- Forwarded message ---------<br>From: "
                             "<strong class=\"gmail_sendername\" dir=\"auto\">Joe</strong> <span dir=\"auto\">&lt;"
                             "<a href=\"mailto:joe@example.org\">joe@example.org</a>&gt;</span><br>Date: Mon, Jun 3, "
                             "2024<br>Subject: Unsubscribe Request<br></div><br><div dir=\"ltr\">Please remove me</div>"
                             "</div></div>";
// An address the user wrote in the reply's own HTML stays the user's.
const char* HTML_OWN_TEXT = "<p>Please remove me and my old address <b>tom.old@example.org</b>.</p>"
                            "<blockquote type=\"cite\">frank@example.org</blockquote>";

// Replies and forwards in languages, quote marks and shapes the reader has no words for. Tom asks; everyone else
// (the friend whose forward he quotes, the newsletter, its coordinator) asked nothing.
const char* GMAIL_PL = "Prosz\u0119 mnie wypisa\u0107.\n\nwt., 15 gru 2026 o 10:02 Friend <friend.pol@example.org> "
                       "napisa\u0142(a):\n\n> ---------- Forwarded message ---------\n"
                       "> From: Charity News <news@charity.org>\n> Ask maria@example.org\n";
// The verb comes before the name, and the quoted line below carries no mark.
const char* GMAIL_SV = "Avregistrera mig.\n\nDen tis 15 dec. 2026 kl 10:02 skrev Friend <friend.swe@example.org>:\n\n"
                       "Fr\u00e5gor till maria@example.org\n";
// The attribution is a date, a name and an address ending in a colon, with no verb to recognise.
const char* GMAIL_JA = "\u914d\u4fe1\u505c\u6b62\u3092\u304a\u9858\u3044\u3057\u307e\u3059\u3002\n\n"
                       "2026\u5e7412\u670815\u65e5(\u706b) 10:02 Friend <friend.jp@example.org>:\n\n"
                       "maria@example.org\n";
const char* GMAIL_RU = "\u041e\u0442\u043f\u0438\u0448\u0438\u0442\u0435 \u043c\u0435\u043d\u044f.\n\n"
                       "\u0432\u0442, 15 \u0434\u0435\u043a. 2026 \u0433. \u0432 10:02, Friend "
                       "<friend.ru@example.org>:\n\nmaria@example.org\n";
// Has the shape of an Outlook header block with Polish labels, so its lines look like those of the
// German one although the words differ.
const char* OUTLOOK_PL = "Prosz\u0119 o wypisanie.\n\nOd: Friend <friend.pol@example.org>\n"
                         "Wys\u0142ano: wtorek, 15 grudnia 2026 10:02\nDo: tom@example.org\nTemat: Newsletter\n\n"
                         "Pytania: maria@example.org\n";
const char* OUTLOOK_SV = "Avregistrera mig.\n\nFr\u00e5n: Friend <friend.swe@example.org>\nSkickat: den 15 december "
                         "2026 10:02\nTill: tom@example.org\n\u00c4mne: Nyhetsbrev\n\nFr\u00e5gor: maria@example.org\n";
// The bar takes the place of ">". The second quoted line consists of little more than an address,
// which must not make it Tom's own.
const char* BAR_QUOTE = "Remove me.\n\n| Ask our coordinator maria@example.org\n| or friend@example.org\n";
// The mark is a colon and a space; nothing else tells the line from Tom's own text.
const char* COLON_QUOTE = "Remove me.\n\n: Ask our coordinator maria@example.org\n";
// The attribution is closed by one word on the line of the address, and the quote below is marked
// two levels deep.
const char* CZECH = "Odhlaste m\u011b.\n\nDne \u00fat 15. 12. 2026 v 10:02 odes\u00edlatel Friend "
                    "<friend.cz@example.org> napsal:\n>> maria@example.org\n";
// The address in Tom's signature stands above the attribution, in his own part of the mail, and
// still gets no tick. The attribution gives its address in round brackets.
const char* FINNISH_SIGNATURE = "Poistakaa minut.\n\n-- \nTom\nSihteeri: assistant@example.org\n\n"
                                "ti 15.12.2026 klo 10.02 Friend (friend.fi@example.org) kirjoitti:\n"
                                "maria@example.org\n";
// The text is an HTML part beside an attached picture. The picture has to be passed over and the
// HTML still read as the mail's text.
const QByteArray HTML_WITH_PICTURE =
    "From: Greta <greta@example.org>\r\nSubject: Unsubscribe Request\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"mx\"\r\n\r\n--mx\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<p>Please remove me and my old address greta.old@example.org</p>\r\n--mx\r\nContent-Type: image/png\r\n"
    "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"a.png\"\r\n\r\n"
    "iVBORw0KGgo=\r\n--mx--\r\n";
// Signed, with an alternative inside, and a related HTML part holding the text.
const QByteArray SIGNED_RELATED =
    "From: Greta <greta@example.org>\r\nSubject: Unsubscribe Request\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=\"s\"\r\n\r\n--s\r\n"
    "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\nContent-Type: multipart/related; "
    "boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<div>Old address: "
    "greta.old@example.org</div>\r\n--r\r\nContent-Type: image/png\r\n\r\nx\r\n--r--\r\n--a--\r\n--s\r\n"
    "Content-Type: application/pkcs7-signature\r\n\r\nMIIB\r\n--s--\r\n";

} // namespace

// Most tests here come in pairs, a _data method giving the rows and a method of the same name run
// once for each. Several write a row as "address|found as|ticked", so the wording shown to the
// user is part of what is tested.
class TestUnsubscribeRequestScanner : public QObject {
    Q_OBJECT

private slots:
    void findsAddressesInText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("unique");
        // The same address in two spellings counts once, in the place where it first appears.
        QTest::newRow("capitals, brackets, semicolon")
            << QStringLiteral("From: Jo <JO@Example.COM>; also cc@example.org\nand again jo@example.com")
            << QStringList{QStringLiteral("jo@example.com"), QStringLiteral("cc@example.org")};
        // The part after the last dot must have more than one letter.
        QTest::newRow("one-letter top-level part") << QStringLiteral("write to a@b.c please") << QStringList{};
        // The "mailto:" in front and the query behind are left off, while the dot and the plus
        // sign in the local part stay.
        QTest::newRow("inside longer text") << QStringLiteral("mailto:x.y+z@sub.example.co.uk?subject=Hi")
                                            << QStringList{QStringLiteral("x.y+z@sub.example.co.uk")};
        QTest::newRow("no text") << QString() << QStringList{};
        QTest::newRow("letters beyond ASCII are read whole, never a cut-off tail")
            << u"Vorstand, k\u00e4the.privat@example.de; jos\u00e9@pe\u00f1a.example."_s
            << QStringList{u"k\u00e4the.privat@example.de"_s, u"jos\u00e9@pe\u00f1a.example"_s};
        // The quotes are kept here, even the needless ones around j.doe; dropping those is left to
        // MailAddress::key.
        QTest::newRow("quoted local parts and an xn-- domain")
            << u"\"ana maria\"@example.org, \"j.doe\"@example.org and joerg@xn--mller-kva.example"_s
            << QStringList{u"\"ana maria\"@example.org"_s, u"\"j.doe\"@example.org"_s,
                           u"joerg@xn--mller-kva.example"_s};
        // The Chinese characters touch the address on both sides. Letters beyond ASCII are allowed
        // in an address, as the row with the accented names shows, and yet these must not be drawn
        // in.
        QTest::newRow("next to Chinese text")
            << u"\u8bf7\u5220\u9664ana@example.org\u8c22\u8c22"_s << QStringList{u"ana@example.org"_s};
    }
    // Folds and merges the finds itself, so it checks which addresses are found and the order of
    // their first appearance, not how often each is returned.
    void findsAddressesInText() {
        QFETCH(QString, text);
        QFETCH(QStringList, unique);
        QStringList got;
        for (const QString& e : UnsubscribeRequestScanner::find_emails(text))
            if (!got.contains(e.toLower()))
                got << e.toLower();
        QCOMPARE(got, unique);
    }

    // One person's address in each of its spellings compares equal, and finds every form it may be stored in.
    void addressesCompareInEverySpelling() {
        // The key is lower case with the domain in its ASCII form: "Müller" becomes
        // "xn--mller-kva". The next line shows that a key given in that form stays as it is.
        QCOMPARE(MailAddress::key(u"Joerg@M\u00fcller.Example"_s), u"joerg@xn--mller-kva.example"_s);
        QCOMPARE(MailAddress::key(u"joerg@xn--mller-kva.example"_s), u"joerg@xn--mller-kva.example"_s);
        // Quotes that the local part does not need are dropped, so both spellings share one key;
        // in the next line the space makes them necessary and they stay.
        QCOMPARE(MailAddress::key(u"\"J.Doe\"@example.org"_s), u"j.doe@example.org"_s);
        QCOMPARE(MailAddress::key(u"\"ana maria\"@example.org"_s), u"\"ana maria\"@example.org"_s);
        // A lookup may meet either form in stored data, so the result must hold the Unicode domain
        // as well as the one that was passed in.
        const QStringList spellings = MailAddress::spellings(u"jose@xn--pea-8ma.example"_s);
        QVERIFY(spellings.contains(u"jose@pe\u00f1a.example"_s));
        QVERIFY(spellings.contains(u"jose@xn--pea-8ma.example"_s));
        QVERIFY(MailAddress::spellings(u"\"j.doe\"@example.org"_s).contains(u"j.doe@example.org"_s));
    }

    // These rows show the raw finds before merging: the order is that of the mail, capitals are
    // kept, and the same person may appear twice, as Ann does in the first row.
    void extractsFromMessages_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QStringList>("emails");
        QTest::newRow("multipart, quoted-printable plain part and html part")
            << MULTIPART_QP
            << QStringList{QStringLiteral("Ann@Example.org"), QStringLiteral("ann@example.org"),
                           QStringLiteral("ann.other@example.net"), QStringLiteral("html-only@example.com")};
        QTest::newRow("html-only multipart is read")
            << HTML_ONLY_MULTIPART
            << QStringList{QStringLiteral("html@example.org"), QStringLiteral("hidden@example.com")};
        QTest::newRow("single-part html is searched")
            << SINGLE_HTML << QStringList{QStringLiteral("single@example.org"), QStringLiteral("in-html@example.com")};
        // An accented byte stands early in the decoded text and another after the address; neither
        // may stop the reading.
        QTest::newRow("base64 Latin-1 part")
            << BASE64_LATIN1
            << QStringList{QStringLiteral("andre@example.fr"), QStringLiteral("andre.dupont@example.fr")};
        QTest::newRow("no address anywhere") << NO_ADDRESS << QStringList{};
        // The From line has no address here, so the one in the text after the bad byte is the only
        // find.
        QTest::newRow("undecodable bytes are dropped") << BAD_BYTES << QStringList{QStringLiteral("stray@example.com")};
        QTest::newRow("unknown charset: read as the nearest known one")
            << UNKNOWN_CHARSET << QStringList{QStringLiteral("who@example.org"), QStringLiteral("body@example.org")};
        // The length must be given: the data begins with a zero byte, so taking the literal as a
        // plain string would give an empty array.
        QTest::newRow("not a message at all") << QByteArray("\x00\x01\x02", 3) << QStringList{};
    }
    // Rows with an empty email are left out, since a mail without any address is reported by such
    // a row and not by an empty list.
    void extractsFromMessages() {
        QFETCH(QByteArray, raw);
        QFETCH(QStringList, emails);
        QStringList got;
        for (const FoundAddress& f : UnsubscribeRequestScanner::examine_message(raw))
            if (!f.email.isEmpty())
                got << f.email;
        QCOMPARE(got, emails);
    }

    // Each address with where it stood; only what the sender gave as his or her own is ticked.
    void tellsWhereEachAddressStood_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QStringList>("found"); // "address|found as|ticked", unique, in order
        // Paul's address is both the sender's and in his own text; merging keeps one row, as
        // sender. The attribution is broken before the newsletter's address, which still counts as
        // part of the quote.
        QTest::newRow("reply quoting the newsletter, two-line attribution")
            << QUOTED_NEWSLETTER
            << QStringList{u"paul@example.org|Sender|1"_s, u"news@charity.org|In quoted or forwarded text|0"_s,
                           u"maria@example.org|In quoted or forwarded text|0"_s,
                           u"helpdesk@example.org|In quoted or forwarded text|0"_s};
        // Mia's address stands in her own text too, and she loses the tick because she passes on
        // somebody else's mail. Joe's is the From of the carried mail and also in its text, and
        // the sender's role wins.
        QTest::newRow("a member forwards another person's request")
            << FORWARDED_INLINE
            << QStringList{u"mia@example.org|Sender, forwarding another person's mail|0"_s,
                           u"joe@example.org|Sender of the forwarded request|1"_s};
        QTest::newRow("reply below an original-message line")
            << OUTLOOK_REPLY
            << QStringList{u"al@example.org|Sender|1"_s, u"news@charity.org|In quoted or forwarded text|0"_s,
                           u"office@example.org|In quoted or forwarded text|0"_s};
        // Kim gets the tick as sender of the attached request, while the address named only in its
        // text is listed as quoted.
        QTest::newRow("attached message")
            << ATTACHED_MESSAGE
            << QStringList{u"kay@example.org|Sender, forwarding another person's mail|0"_s,
                           u"kim@example.org|Sender of the forwarded request|1"_s,
                           u"kim.other@example.org|In quoted or forwarded text|0"_s};
        // The forwarded From is written in other capitals, so the two senders must be compared
        // without regard to case to see that they are one person.
        QTest::newRow("own request forwarded") << OWN_REQUEST_FORWARDED << QStringList{u"lee@example.org|Sender|1"_s};
        // The sender also names a second address as his or her own, but only the address the mail
        // came from is ticked; the other waits for the user's decision.
        QTest::newRow("plain request, other address in its own text")
            << MULTIPART_QP
            << QStringList{u"ann@example.org|Sender|1"_s, u"ann.other@example.net|In the mail's text|0"_s,
                           u"html-only@example.com|In the mail's text|0"_s};

        // Suffixes like this one are joined to an address to make a whole expected row, ending in
        // 0 because the address is not ticked.
        const QString quoted = u"|In quoted or forwarded text|0"_s;
        const QStringList tomAndNewsletter{u"tom@example.org|Sender|1"_s, u"news@charity.org"_s + quoted,
                                           u"maria@example.org"_s + quoted};
        // For attributions that give the newsletter's name without its address.
        const QStringList tomAndMaria{u"tom@example.org|Sender|1"_s, u"maria@example.org"_s + quoted};
        // Top-posted replies quoting the newsletter without ">" marks.
        const std::pair<const char*, const char*> replies[] = {
            {"Outlook text, English, rule line", OUTLOOK_TEXT_EN},
            {"Outlook text, German", OUTLOOK_TEXT_DE},
            {"Outlook text, French, rule line", OUTLOOK_TEXT_FR},
            {"Outlook text, Spanish", OUTLOOK_TEXT_ES},
            {"Outlook text, Italian", OUTLOOK_TEXT_IT},
            {"Outlook text, Dutch", OUTLOOK_TEXT_NL},
            {"Outlook text, Portuguese", OUTLOOK_TEXT_PT},
            {"Outlook mobile, header on one line", OUTLOOK_ONE_LINE},
            {"Outlook for Mac text", OUTLOOK_MAC},
            {"Gmail German attribution, wrapped", GMAIL_DE},
            {"Gmail French attribution, no-break space", GMAIL_FR},
            {"Gmail Spanish attribution, wrapped", GMAIL_ES},
            {"Gmail Italian attribution", GMAIL_IT},
            {"Apple Mail Dutch attribution", APPLE_NL},
            {"Gmail Portuguese attribution, wrapped", GMAIL_PT},
            {"Yahoo English attribution", YAHOO_EN},
        };
        // The expected result is the same for each of these mails, so a failing row points to one
        // program's quoting style.
        for (const auto& [name, body] : replies)
            QTest::newRow(name) << mail(TOM, "RE: Unsubscribe Request", body) << tomAndNewsletter;
        QTest::newRow("Thunderbird German attribution")
            << mail(TOM, "AW: Unsubscribe Request", THUNDERBIRD_DE) << tomAndMaria;
        QTest::newRow("Thunderbird Dutch attribution")
            << mail(TOM, "Antw: Unsubscribe Request", THUNDERBIRD_NL) << tomAndMaria;

        // HTML-only replies: the quoting elements of Apple Mail, Gmail, Outlook, Outlook on the web, Thunderbird
        // and Yahoo.
        QTest::newRow("Apple Mail HTML, blockquote type=cite")
            << mail(TOM, "Re: Unsubscribe Request", APPLE_HTML, "html")
            << QStringList{u"tom@example.org|Sender|1"_s, u"frank@example.org"_s + quoted};
        QTest::newRow("Gmail HTML, gmail_quote")
            << mail(TOM, "Re: Unsubscribe Request", GMAIL_HTML, "html")
            << QStringList{u"tom@example.org|Sender|1"_s, u"news@charity.org"_s + quoted,
                           u"frank@example.org"_s + quoted};
        // Maria's address is in a paragraph after the bordered div and not inside it, so
        // everything following the header counts as quoted, not just the header element.
        QTest::newRow("Outlook HTML, German, bordered header div")
            << mail(TOM, "AW: Unsubscribe Request", OUTLOOK_HTML_DE, "html") << tomAndNewsletter;
        // The "@" of the last address is written as the entity &#64;, so entities have to be
        // decoded before addresses are searched for.
        QTest::newRow("Outlook on the web HTML, divRplyFwdMsg")
            << mail(TOM, "RE: Unsubscribe Request", OWA_HTML, "html") << tomAndNewsletter;
        QTest::newRow("Thunderbird HTML, moz-cite-prefix")
            << mail(TOM, "Re: Unsubscribe Request", THUNDERBIRD_HTML, "html") << tomAndMaria;
        QTest::newRow("Yahoo HTML, yahoo_quoted, French")
            << mail(TOM, "Re: Unsubscribe Request", YAHOO_HTML, "html") << tomAndNewsletter;
        // The ">" marks and the angle brackets are entities, and the line breaks count because the
        // text is in a pre element. Once decoded, it must read like the plain text reply it was.
        QTest::newRow("plain text sent as HTML <pre>, \">\" lines")
            << mail(TOM, "Re: Unsubscribe Request",
                    "<html><body><pre>Remove me please\n\nOn Mon, Charity News &lt;news@charity.org&gt; wrote:\n"
                    "&gt; Ask maria@example.org\n</pre></body></html>",
                    "html")
            << tomAndNewsletter;
        // One address stands above the blockquote and one inside it, so the same HTML gives one
        // row from the mail's text and one from the quote.
        QTest::newRow("HTML, the reply's own text keeps its address")
            << mail(TOM, "Re: Unsubscribe Request", HTML_OWN_TEXT, "html")
            << QStringList{u"tom@example.org|Sender|1"_s, u"tom.old@example.org|In the mail's text|0"_s,
                           u"frank@example.org"_s + quoted};
        // Both alternatives hold the same reply, so after merging their addresses give the same
        // rows as the text part alone.
        QTest::newRow("Outlook multipart/alternative: the text part is read")
            << QByteArray("From: Tom <tom@example.org>\r\nSubject: AW: Unsubscribe Request\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n\r\n") +
                   QByteArray(OUTLOOK_TEXT_DE).replace("\n", "\r\n") +
                   "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + OUTLOOK_HTML_DE + "\r\n--alt--\r\n"
            << tomAndNewsletter;

        // Forwards of another person's request: the forwarded request's sender is its author, the forwarder is not.
        const QString forwarder = u"mia@example.org|Sender, forwarding another person's mail|0"_s;
        const QString joeAsked = u"joe@example.org|Sender of the forwarded request|1"_s;
        const QStringList joe{forwarder, joeAsked};
        // For blocks that also name the newsletter as recipient: it is then listed as quoted.
        // Blocks without a recipient line use the shorter list.
        const QStringList joeToNews{forwarder, joeAsked, u"news@charity.org"_s + quoted};
        // Mia writes in her own text that she stays, with her address beside it; that repeat adds
        // no row and gives her no tick.
        QTest::newRow("Gmail forward, German") << mail(MIA, "Fwd: Unsubscribe Request", GMAIL_FWD_DE) << joeToNews;
        QTest::newRow("Thunderbird forward, French")
            << mail(MIA, "Fwd: Unsubscribe Request", THUNDERBIRD_FWD_FR) << joeToNews;
        QTest::newRow("Apple Mail forward, Spanish")
            << mail(MIA, "Fwd: Unsubscribe Request", APPLE_FWD_ES) << joeToNews;
        QTest::newRow("Apple Mail forward, French") << mail(MIA, "Fwd: Unsubscribe Request", APPLE_FWD_FR) << joe;
        QTest::newRow("Thunderbird forward, Italian") << mail(MIA, "I: Unsubscribe Request", TB_FWD_IT) << joe;
        QTest::newRow("Gmail forward, Dutch") << mail(MIA, "Fwd: Unsubscribe Request", GMAIL_FWD_NL) << joe;
        QTest::newRow("Gmail forward, Portuguese") << mail(MIA, "Fwd: Unsubscribe Request", GMAIL_FWD_PT) << joe;
        QTest::newRow("Outlook forward, German original-message line")
            << mail(MIA, "WG: Unsubscribe Request", OUTLOOK_FWD_DE) << joeToNews;
        QTest::newRow("Outlook forward, Spanish, header block only")
            << mail(MIA, "RV: Unsubscribe Request", OUTLOOK_FW_NO_MARKER) << joeToNews;
        QTest::newRow("Gmail HTML forward") << mail(MIA, "Fwd: Unsubscribe Request", GMAIL_HTML_FWD, "html") << joe;
        // The subject has a forward prefix and the body a header block, but the block's sender is
        // Lee himself, so he keeps the tick that another forwarder would lose.
        QTest::newRow("own request forwarded by Outlook, Spanish")
            << mail("Lee <lee@example.org>", "RV: Unsubscribe Request", OUTLOOK_OWN_FWD_ES)
            << QStringList{u"lee@example.org|Sender|1"_s, u"news@charity.org"_s + quoted};
        // The address in the text is the sender's own, so both finds merge into one ticked row.
        QTest::newRow("the program's own Unsubscribe link")
            << mail("Ivy Lee <ivy.lee@example.org>", "Unsubscribe Request", OWN_LINK)
            << QStringList{u"ivy.lee@example.org|Sender|1"_s};

        // A mail that declares itself automatic asks nothing; its addresses wait unticked.
        const QString automatic = u"|Automatic reply or notice: nothing ticked|0"_s;
        // The absence text names a colleague, so a tick given by mistake could strike the sender
        // or somebody who never wrote.
        const QByteArray away = "I am out of the office until 10 June. For urgent matters contact nina@example.org.";
        const QStringList ottoAndNina{u"otto@example.org"_s + automatic, u"nina@example.org"_s + automatic};
        const QByteArray otto = "Otto <otto@example.org>";
        QTest::newRow("Auto-Submitted: auto-replied")
            << mail(otto, "Automatic reply: Unsubscribe Request", away, "plain", "Auto-Submitted: auto-replied\r\n")
            << ottoAndNina;
        // The keyword is in mixed case and followed by a parameter; both must be ignored when the
        // value is read.
        QTest::newRow("Auto-Submitted with a parameter")
            << mail(otto, "Re: Unsubscribe Request", away, "plain", "Auto-Submitted: Auto-Generated; owner=x\r\n")
            << ottoAndNina;
        QTest::newRow("X-Autoreply") << mail(otto, "Re: Unsubscribe Request", away, "plain", "X-Autoreply: yes\r\n")
                                     << ottoAndNina;
        QTest::newRow("X-Autorespond") << mail(otto, "Re: Unsubscribe Request", away, "plain",
                                               "X-Autorespond: Out of office\r\n")
                                       << ottoAndNina;
        QTest::newRow("Precedence: auto_reply")
            << mail(otto, "Re: Unsubscribe Request", away, "plain", "Precedence: auto_reply\r\n") << ottoAndNina;
        // The body is the same away text, so this row covers the header value and not a new kind
        // of content.
        QTest::newRow("Precedence: bulk")
            << mail(otto, "Re: Unsubscribe Request", away, "plain", "Precedence: bulk\r\n") << ottoAndNina;
        // This header is left by a rule that redirects mail and says nothing about who wrote the
        // text, so the request counts as a person's and is ticked.
        QTest::newRow("Exchange inbox rule: a redirect, no auto-reply")
            << mail(otto, "Unsubscribe Request", "Please remove me. My colleague nina@example.org stays.", "plain",
                    "X-MS-Exchange-Inbox-Rules-Loop: otto@example.org\r\n")
            << QStringList{u"otto@example.org|Sender|1"_s, u"nina@example.org|In the mail's text|0"_s};
        // No header marks this mail, so the German word in the subject is what gives it away,
        // together with the away text.
        QTest::newRow("German auto-responder subject only")
            << mail(otto, "Abwesenheitsnotiz: Unsubscribe Request", away) << ottoAndNina;
        // Here the content type itself declares a report; a receipt in plain text without it is
        // treated differently, as a row further below shows.
        QTest::newRow("read receipt (multipart/report)")
            << QByteArray("From: Otto <otto@example.org>\r\nSubject: Read: Unsubscribe Request\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/report; report-type=disposition-notification; boundary=\"r\"\r\n"
                          "\r\n--r\r\nContent-Type: text/plain\r\n\r\nYour message to nina@example.org was read.\r\n"
                          "--r--\r\n")
            << ottoAndNina;
        // The value "No" means a person sent it. It is written with a capital and a comment in
        // brackets, and must not be taken for an automatic mail just because the header is there.
        QTest::newRow("Auto-Submitted: no is a person's mail")
            << mail(otto, "Unsubscribe Request", "Remove nina@example.org too", "plain",
                    "Auto-Submitted: No (typed)\r\n")
            << QStringList{u"otto@example.org|Sender|1"_s, u"nina@example.org|In the mail's text|0"_s};
        // The header asks others not to send automatic replies; it does not say that this mail is
        // one.
        QTest::newRow("X-Auto-Response-Suppress is no auto-reply")
            << mail(otto, "Unsubscribe Request", "Remove me", "plain", "X-Auto-Response-Suppress: All\r\n")
            << QStringList{u"otto@example.org|Sender|1"_s};
    }
    // Passes the organisation's own address, so that its quoted newsletter is not taken for
    // another person's request. The finds are merged first, and the order of the rows counts.
    void tellsWhereEachAddressStood() {
        QFETCH(QByteArray, raw);
        QFETCH(QStringList, found);
        QStringList got;
        for (const FoundAddress& f :
             UnsubscribeRequestScanner::unique_found(UnsubscribeRequestScanner::examine_message(raw, OWN)))
            got << f.email + u"|"_s + f.source_text() + (f.ticked() ? u"|1"_s : u"|0"_s);
        QCOMPARE(got, found);
    }

    // Only the author is ticked, whatever the language, the quote marks or the mail program around the other
    // addresses; every other address is listed unticked. "ticked": the ticked addresses; "unticked": the others,
    // each as "address" or "address|found as".
    void onlyTheAuthorIsTicked_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QStringList>("unticked");
        // Shared by all replies in the table: whatever is quoted below, Tom is the one who asked.
        const QStringList tom{u"tom@example.org"_s};
        const std::tuple<const char*, const char*, QStringList> replies[] = {
            {"Gmail, Polish attribution over a friend's forward",
             GMAIL_PL,
             {u"friend.pol@example.org"_s, u"news@charity.org"_s, u"maria@example.org"_s}},
            {"Gmail, Swedish attribution", GMAIL_SV, {u"friend.swe@example.org"_s, u"maria@example.org"_s}},
            {"Gmail, Japanese attribution", GMAIL_JA, {u"friend.jp@example.org"_s, u"maria@example.org"_s}},
            {"Gmail, Russian attribution", GMAIL_RU, {u"friend.ru@example.org"_s, u"maria@example.org"_s}},
            {"Outlook, Polish header block", OUTLOOK_PL, {u"friend.pol@example.org"_s, u"maria@example.org"_s}},
            {"Outlook, Swedish header block", OUTLOOK_SV, {u"friend.swe@example.org"_s, u"maria@example.org"_s}},
            {"quote marked \"| \"", BAR_QUOTE, {u"maria@example.org"_s, u"friend@example.org"_s}},
            {"quote marked \": \"", COLON_QUOTE, {u"maria@example.org"_s}},
            {"Czech attribution, \">>\" quote", CZECH, {u"friend.cz@example.org"_s, u"maria@example.org"_s}},
            {"signature, Finnish attribution",
             FINNISH_SIGNATURE,
             {u"assistant@example.org"_s, u"friend.fi@example.org"_s, u"maria@example.org"_s}},
        };
        for (const auto& [name, body, others] : replies)
            QTest::newRow(name) << mail(TOM, "Re: Unsubscribe Request", body) << tom << others;
        // The display name contains a comma and an address in round brackets. The real sender is
        // the address in angle brackets; the other is listed with its place and left unticked.
        QTest::newRow("an address in the display name")
            << mail("\"Graf, Hanna (vorstand@example.org)\" <hanna@example.org>", "Unsubscribe Request",
                    "Bitte austragen.")
            << QStringList{u"hanna@example.org"_s} << QStringList{u"vorstand@example.org|In the sender's name"_s};
        // The mail was sent from one address and asks for answers at another. Only the first is
        // ticked, since the request does not say that the other is on the list.
        QTest::newRow("a Reply-To of another address")
            << mail("Karin Roth <karin.roth@firma.example>", "Unsubscribe Request", "Bitte austragen.", "plain",
                    "Reply-To: Karin <karin@example.org>\r\n")
            << QStringList{u"karin.roth@firma.example"_s} << QStringList{u"karin@example.org|Reply-To of the sender"_s};
        QTest::newRow("HTML with a picture attached") << HTML_WITH_PICTURE << QStringList{u"greta@example.org"_s}
                                                      << QStringList{u"greta.old@example.org|In the mail's text"_s};
        // The text lies three levels deep, in a related part within an alternative within a signed
        // mail, so the parts have to be walked all the way down.
        QTest::newRow("signed, alternative, related HTML")
            << SIGNED_RELATED << QStringList{u"greta@example.org"_s}
            << QStringList{u"greta.old@example.org|In the mail's text"_s};
        // The header names an address of the organisation, but it only records a redirect; it
        // takes no tick from Tom.
        QTest::newRow("redirected by an Exchange inbox rule")
            << mail(TOM, "Unsubscribe Request", "Remove me.", "plain",
                    "X-MS-Exchange-Inbox-Rules-Loop: office@charity.org\r\n")
            << tom << QStringList{};
        // The subject says the mail is a forward, but no known line shows where the carried mail
        // begins. With the author uncertain, neither the forwarder nor the person named gets a
        // tick.
        QTest::newRow("an unknown forward of another person's request: nobody")
            << mail(MIA, "Fwd: Unsubscribe Request",
                    "Prze\u015blij dalej.\n\nJoe napisa\u0142:\nRemove joe@example.org")
            << QStringList{}
            << QStringList{u"mia@example.org|Sender, forwarding another person's mail"_s, u"joe@example.org"_s};
    }
    // Checks the ticked addresses as an exact ordered list, but for the others only that those
    // named are listed and unticked; further unticked rows may exist.
    void onlyTheAuthorIsTicked() {
        QFETCH(QByteArray, raw);
        QFETCH(QStringList, ticked);
        QFETCH(QStringList, unticked);
        // Scanned, and pasted whole: the same account.
        for (const QList<FoundAddress>& found : {UnsubscribeRequestScanner::examine_message(raw, OWN),
                                                 UnsubscribeRequestScanner::examine_text(QString::fromUtf8(raw), OWN)}) {
            QStringList gotTicked;
            // Keyed by address after merging, so each address has one row to look up.
            QHash<QString, FoundAddress> listed;
            for (const FoundAddress& f : UnsubscribeRequestScanner::unique_found(found)) {
                listed.insert(f.email, f);
                if (f.ticked())
                    gotTicked << f.email;
            }
            QCOMPARE(gotTicked, ticked);
            // An entry may be an address alone or "address|found as". In the second form the part
            // after the bar must also match how the scanner describes the find.
            for (const QString& other : unticked) {
                const QString address = other.section(u'|', 0, 0);
                QVERIFY2(listed.contains(address), qPrintable(address + u" is not listed"_s));
                QVERIFY2(!listed.value(address).ticked(), qPrintable(address));
                if (other.contains(u'|'))
                    QCOMPARE(listed.value(address).source_text(), other.section(u'|', 1));
            }
        }
        // Its text pasted alone shows no author: nothing is ticked.
        for (const FoundAddress& f :
             UnsubscribeRequestScanner::examine_text(QString::fromUtf8(raw.mid(raw.indexOf("\r\n\r\n") + 4))))
            QVERIFY2(!f.ticked(), qPrintable(f.email));
    }

    // The paste box reads what the scan reads: a mail pasted whole with its header fields gives the scan's account
    // of it, and a text body pasted alone stands quoted exactly where it does in the mail.
    void pastedMailReadsAsTheScanReadsIt_data() { tellsWhereEachAddressStood_data(); }
    // First compares the full account of the pasted mail with that of the scan, then, for simple
    // mails, the body pasted without its header.
    void pastedMailReadsAsTheScanReadsIt() {
        QFETCH(QByteArray, raw);
        auto described = [](const QList<FoundAddress>& found) {
            QStringList out;
            for (const FoundAddress& f : UnsubscribeRequestScanner::unique_found(found))
                out << f.email + u"|"_s + f.source_text() + (f.ticked() ? u"|1"_s : u"|0"_s);
            return out;
        };
        QCOMPARE(described(UnsubscribeRequestScanner::examine_text(QString::fromUtf8(raw), OWN)),
                 described(UnsubscribeRequestScanner::examine_message(raw, OWN)));
        // Without its header, a multipart body is a run of boundaries and part headers, and an
        // HTML body is bare markup, so pasting them alone cannot be expected to read like the
        // mail.
        if (raw.contains("multipart/") || raw.contains("text/html"))
            return;
        QStringList inMail, pasted;
        // Rows taken from the header, such as the sender, have no counterpart in a body pasted
        // alone, so only the finds from the text are compared.
        for (const FoundAddress& f : UnsubscribeRequestScanner::examine_message(raw, OWN))
            if (f.source == FoundAddress::Source::TEXT || f.source == FoundAddress::Source::QUOTED)
                inMail << f.email + (f.source == FoundAddress::Source::QUOTED ? u" quoted"_s : u""_s);
        const QString body = QString::fromUtf8(raw.mid(raw.indexOf("\r\n\r\n") + 4));
        // The two sides name their source differently, "In the mail's text" and "In pasted text",
        // so only being quoted or not is compared. Nothing is merged, so order and repeats count
        // as well.
        for (const FoundAddress& f : UnsubscribeRequestScanner::examine_text(body))
            pasted << f.email + (f.source == FoundAddress::Source::QUOTED ? u" quoted"_s : u""_s);
        QCOMPARE(pasted, inMail);
    }

    // Where the mail is not plainly its sender's own request, nobody is ticked but the author of the carried mail that
    // is the request; every row says what it is. Each row "address|found as|ticked", unique, in order.
    void onlyAPlainRequestTicksItsAuthor_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QStringList>("found");
        const QByteArray clerk = "Clara Clerk <clara@example.org>";
        const QString forwarder = u"clara@example.org|Sender, forwarding another person's mail|0"_s;
        const QString anaAsked = u"ana@example.org|Sender of the forwarded request|1"_s;
        // Used where the carried mail does not have the request's subject: its sender may have
        // asked, but this is left for the user to decide.
        const QString anaMaybe = u"ana@example.org|Sender of a forwarded mail: tick if they asked|0"_s;
        const QString automatic = u"|Automatic reply or notice: nothing ticked|0"_s;

        // Three people are in the chain. Clara forwards to the office, Max had forwarded to Clara,
        // and the innermost mail with the request's own subject is Ana's, so she is the one
        // ticked.
        QTest::newRow("a forward of a forward, inline")
            << mail(clerk, "FW: Fwd: Unsubscribe Request",
                    "Please handle.\n\n---------- Forwarded message ---------\nFrom: Max Middle <max@example.org>\n"
                    "Date: Mon, 3 Jun 2024 at 10:00\nSubject: Fwd: Unsubscribe Request\nTo: Clara <clara@example.org>\n\n"
                    "For you.\n\n---------- Forwarded message ---------\nFrom: Ana <ana@example.org>\n"
                    "Date: Sun, 2 Jun 2024 at 09:00\nSubject: Unsubscribe Request\nTo: <max@example.org>\n\n"
                    "Remove me.\n")
            << QStringList{forwarder, u"max@example.org|Passed the forwarded request on|0"_s, anaAsked};
        const QByteArray anaRequest = "From: Ana <ana@example.org>\r\nSubject: Unsubscribe Request\r\n\r\nRemove me.\r\n";
        // Builds a mail whose first part is a short text and which then carries each given mail
        // whole as a message/rfc822 part. Its result can itself be passed as an attachment.
        auto attaching = [](const QByteArray& from, const QByteArray& subject, const QList<QByteArray>& attached) {
            QByteArray m = "From: " + from + "\r\nSubject: " + subject +
                           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + subject.toHex() +
                           "\"\r\n\r\n--" + subject.toHex() + "\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n";
            for (const QByteArray& a : attached)
                m += "--" + subject.toHex() + "\r\nContent-Type: message/rfc822\r\n\r\n" + a + "\r\n";
            return m + "--" + subject.toHex() + "--\r\n";
        };
        // Expects the same three rows as the inline form above, so the way of forwarding makes no
        // difference to who is ticked.
        QTest::newRow("a forward of a forward, attached twice")
            << attaching(clerk, "Fwd: Unsubscribe Request",
                         {attaching("Max Middle <max@example.org>", "Fwd: Unsubscribe Request", {anaRequest})})
            << QStringList{forwarder, u"max@example.org|Passed the forwarded request on|0"_s, anaAsked};
        // The carried mail's subject is "Keine Post mehr", not the request's, so Ana is only
        // suggested. The recipient is not among the own addresses given to the scanner and is
        // therefore listed as quoted.
        QTest::newRow("a request forwarded inline under another subject")
            << mail(clerk, "Unsubscribe Request",
                    "Von Ana, bitte austragen.\n\n-------- Weitergeleitete Nachricht --------\n"
                    "Betreff: Keine Post mehr\nDatum: Mon, 3 Jun 2024 10:00:00 +0200\nVon: Ana <ana@example.org>\n"
                    "An: verein@example.org\n\nBitte keine Post mehr.\n")
            << QStringList{forwarder, anaMaybe, u"verein@example.org|In quoted or forwarded text|0"_s};
        // The attached form of the same case: the outer mail has the request's subject, but the
        // one inside does not, and it is the inner one that counts for its sender.
        QTest::newRow("a request attached under another subject")
            << attaching(clerk, "Unsubscribe Request",
                         {"From: Ana <ana@example.org>\r\nSubject: Newsletter\r\n\r\nNo more please.\r\n"})
            << QStringList{forwarder, anaMaybe};
        // Each attached mail is judged by itself, so one forward can yield two ticked people.
        QTest::newRow("two attached requests tick each author")
            << attaching(clerk, "Fwd: Unsubscribe Request",
                         {anaRequest, "From: Ben <ben@example.org>\r\nSubject: Unsubscribe Request\r\n\r\nMe too.\r\n"})
            << QStringList{forwarder, anaAsked, u"ben@example.org|Sender of the forwarded request|1"_s};

        // Outlook's forward block in words of several languages, and in languages no list here knows.
        const std::pair<const char*, const char*> blocks[] = {
            {"Korean", "\uBCF4\uB0B8 \uC0AC\uB78C: Ana <ana@example.org>\n\uBCF4\uB0B8 \uB0A0\uC9DC: 2024\uB144 6\uC6D4 "
                       "3\uC77C \uC6D4\uC694\uC77C \uC624\uC804 10:00\n\uBC1B\uB294 \uC0AC\uB78C: news@charity.org\n"
                       "\uC81C\uBAA9: Unsubscribe Request\n"},
            {"Vietnamese", "T\u1EEB: Ana <ana@example.org>\n\u0110\u00E3 g\u1EEDi: Th\u1EE9 Hai, 3 th\u00E1ng 6, 2024 "
                           "10:00\n\u0110\u1EBFn: news@charity.org\nCh\u1EE7 \u0111\u1EC1: Unsubscribe Request\n"},
            {"Turkish", "Kimden: Ana <ana@example.org>\nG\u00F6nderildi: 3 Haziran 2024 Pazartesi 10:00\n"
                        "Kime: news@charity.org\nKonu: Unsubscribe Request\n"},
            {"Greek", "\u0391\u03C0\u03CC: Ana <ana@example.org>\n\u03A3\u03C4\u03AC\u03BB\u03B8\u03B7\u03BA\u03B5: "
                      "\u0394\u03B5\u03C5\u03C4\u03AD\u03C1\u03B1, 3 \u0399\u03BF\u03C5\u03BD\u03AF\u03BF\u03C5 2024 10:00\n"
                      "\u03A0\u03C1\u03BF\u03C2: news@charity.org\n\u0398\u03AD\u03BC\u03B1: Unsubscribe Request\n"},
            {"Indonesian, words not known", "Dari: Ana <ana@example.org>\nDikirim: Senin, 3 Juni 2024 10.00\n"
                                            "Kepada: news@charity.org\nPerihal: Unsubscribe Request\n"},
            {"Swahili, words not known", "Kutoka: Ana <ana@example.org>\nImetumwa: Jumatatu, 3 Juni 2024 10:00\n"
                                         "Kwa: news@charity.org\nMada: Unsubscribe Request\n"},
        };
        // The blocks share their shape: sender, date, recipient and then the request's subject,
        // each after a label and a colon. For the last two the labels are in no list, so that
        // shape has to be enough. The newsletter address in them does not appear in the expected
        // rows because the test leaves own addresses out.
        for (const auto& [language, block] : blocks)
            QTest::newRow(qPrintable(u"Outlook forward block, "_s + QString::fromUtf8(language)))
                << mail(clerk, "FW: Unsubscribe Request",
                        QByteArray("FYI\n\n________________________________\n") + block + "\nRemove me.\n")
                << QStringList{forwarder, anaAsked};

        // The From address belongs to the list, so ticking it would strike the wrong entry, and
        // the member's address is known only from headers the list wrote. Both are listed with
        // their role and no tick.
        QTest::newRow("a list that rewrote From")
            << mail("\"Ana Costa via Friends\" <friends@list.example>", "Unsubscribe Request", "Remove me.", "plain",
                    "List-Id: Friends <friends.list.example>\r\nReply-To: Ana Costa <ana@example.org>\r\n"
                    "X-Original-From: Ana Costa <ana@example.org>\r\n")
            << QStringList{u"friends@list.example|The mailing list that passed it on|0"_s,
                           u"ana@example.org|Member a list passed on|0"_s};
        // From still names the member, but the List-Post header shows that the mail came through a
        // list. The list's address in that header is not listed.
        QTest::newRow("a list that kept From")
            << mail("Ana <ana@example.org>", "Unsubscribe Request", "Remove me.", "plain",
                    "List-Post: <mailto:friends@list.example>\r\n")
            << QStringList{u"ana@example.org|Member a list passed on|0"_s};

        const QByteArray otto = "Otto <otto@example.org>";
        // The body carries no known away text in this row's language, so it is the translated
        // prefix in the subject that must be recognised.
        QTest::newRow("auto-reply under a Chinese prefix")
            << mail(otto, "\u81EA\u52A8\u56DE\u590D: Unsubscribe Request", "Ich bin nicht da.")
            << QStringList{u"otto@example.org"_s + automatic};
        // The body is three dots, which leaves the subject prefix as the only sign.
        QTest::newRow("auto-reply under a Korean prefix")
            << mail(otto, "\uC790\uB3D9 \uD68C\uC2E0: Unsubscribe Request", "...")
            << QStringList{u"otto@example.org"_s + automatic};
        QTest::newRow("auto-reply under a Hebrew prefix")
            << mail(otto, "\u05EA\u05E9\u05D5\u05D1\u05D4 \u05D0\u05D5\u05D8\u05D5\u05DE\u05D8\u05D9\u05EA: "
                          "Unsubscribe Request", "...")
            << QStringList{u"otto@example.org"_s + automatic};
        // The subject looks like an ordinary reply; the sign is in the first words of the body.
        QTest::newRow("auto-reply marked only in the Arabic body")
            << mail(otto, "Re: Unsubscribe Request",
                    "\u0631\u062F \u0622\u0644\u064A: \u0623\u0646\u0627 \u062E\u0627\u0631\u062C "
                    "\u0627\u0644\u0645\u0643\u062A\u0628 \u062D\u062A\u0649 10 \u064A\u0648\u0646\u064A\u0648.")
            << QStringList{u"otto@example.org"_s + automatic};
        // Here the subject is even exactly the request's own, so by its subject alone this mail
        // would earn its sender a tick.
        QTest::newRow("auto-reply marked only in the Hebrew body")
            << mail(otto, "Unsubscribe Request",
                    "\u05EA\u05E9\u05D5\u05D1\u05D4 \u05D0\u05D5\u05D8\u05D5\u05DE\u05D8\u05D9\u05EA: "
                    "\u05D0\u05E0\u05D9 \u05DE\u05D7\u05D5\u05E5 \u05DC\u05DE\u05E9\u05E8\u05D3.")
            << QStringList{u"otto@example.org"_s + automatic};
        // The prefix is not recognised as automatic, but it keeps the subject from being the
        // request's own. The sender is therefore not ticked, and the row tells the user why.
        QTest::newRow("auto-reply under a prefix no list knows")
            << mail(otto, "Jibu la kiotomatiki: Unsubscribe Request", "Niko nje ya ofisi.")
            << QStringList{u"otto@example.org|Sender; the subject is not the request's own: tick if they asked|0"_s};
        // "Read:" is not a reply prefix, so the subject counts as a different one. Without the
        // report content type the mail is not called automatic, but the outcome is still no tick.
        QTest::newRow("plain-text read receipt")
            << mail(otto, "Read: Unsubscribe Request", "Your message was read on Monday.")
            << QStringList{u"otto@example.org|Sender; the subject is not the request's own: tick if they asked|0"_s};
        // An ordinary reply prefix in front, so only the wording of the body shows that a program
        // wrote this.
        QTest::newRow("challenge-response")
            << mail("Verify <verify@example.org>", "Re: Unsubscribe Request",
                    "Please confirm that you are human by clicking the link below.")
            << QStringList{u"verify@example.org"_s + automatic};
        // The sender comes back in lower case, which is how merged rows give addresses. The
        // address in the text is the one that could not be reached, and it must not be ticked
        // either.
        QTest::newRow("plain-text bounce from mailer-daemon")
            << mail("MAILER-DAEMON@mx.example.org", "Unsubscribe Request",
                    "This is the mail system. I'm sorry to have to inform you that your message could not be "
                    "delivered to ana@example.org.")
            << QStringList{u"mailer-daemon@mx.example.org"_s + automatic, u"ana@example.org"_s + automatic};
        // The text part looks harmless; the text/calendar part beside it marks the mail as an
        // invitation.
        QTest::newRow("a calendar invitation")
            << QByteArray("From: Olga <olga@example.org>\r\nSubject: Unsubscribe Request\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/alternative; boundary=\"c\"\r\n\r\n--c\r\nContent-Type: text/plain"
                          "\r\n\r\nMeeting.\r\n--c\r\nContent-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR"
                          "\r\nEND:VCALENDAR\r\n--c--\r\n")
            << QStringList{u"olga@example.org"_s + automatic};
        // The mailbox search matches part of a subject, so a mail like this would be found by it.
        // The scanner must compare the subject more strictly before it ticks the sender.
        QTest::newRow("a calendar invitation's title is no request's subject")
            << mail("Olga <olga@example.org>", "Unsubscribe Request handling", "Let us meet.")
            << QStringList{u"olga@example.org|Sender; the subject is not the request's own: tick if they asked|0"_s};

        // Requests from addresses beyond plain ASCII are read and ticked.
        QTest::newRow("from an xn-- domain")
            << mail("J\u00F6rg <joerg@xn--mller-kva.example>", "Unsubscribe Request", "Bitte austragen.")
            << QStringList{u"joerg@m\u00FCller.example|Sender|1"_s};
        QTest::newRow("from a Unicode domain")
            << mail("Jos\u00E9 <jose@pe\u00F1a.example>", "Unsubscribe Request", "Por favor.")
            << QStringList{u"jose@pe\u00F1a.example|Sender|1"_s};
        // The quotes are kept in the shown address although they are not needed; MailAddress::key
        // is what treats both spellings as one.
        QTest::newRow("from a needlessly quoted local part")
            << mail("\"j.doe\"@example.org", "Unsubscribe Request", "Remove me.")
            << QStringList{u"\"j.doe\"@example.org|Sender|1"_s};
        // The space makes the quotes part of the address, so the reader must not stop at it.
        QTest::newRow("from a quoted local part with a space")
            << mail("Ana Maria <\"ana maria\"@example.org>", "Unsubscribe Request", "Remove me.")
            << QStringList{u"\"ana maria\"@example.org|Sender|1"_s};
        // The sender and the address in the signature are different ones, "kaethe@" and one with
        // the accented letter. Cut at that letter, the second would turn into an address nobody
        // wrote.
        QTest::newRow("a signature's address is read whole")
            << mail("K\u00E4the <kaethe@example.de>", "Unsubscribe Request",
                    "Bitte austragen.\n\nVorstand, k\u00E4the.privat@example.de")
            << QStringList{u"kaethe@example.de|Sender|1"_s, u"k\u00E4the.privat@example.de|In the mail's text|0"_s};
        // One element is hidden by its style and the other by an attribute. A reader of the mail
        // sees neither address, so neither is listed.
        QTest::newRow("hidden HTML is no text of the mail")
            << mail(TOM, "Unsubscribe Request",
                    "<p>Remove me.</p><div style=\"display: none\">tracking@example.org</div>"
                    "<span hidden>other@example.org</span><p>Thanks</p>",
                    "html")
            << QStringList{u"tom@example.org|Sender|1"_s};
        // The tick is not affected by the fallback, but each row carries the charset's name, so
        // the user knows that letters may have been misread.
        QTest::newRow("a body in a charset not known is read and says so")
            << UNKNOWN_CHARSET
            << QStringList{u"who@example.org|Sender (charset \u201cx-no-such-charset\u201d not known: read as UTF-8)|1"_s,
                           u"body@example.org|In the mail's text (charset \u201cx-no-such-charset\u201d not known: read "
                           "as UTF-8)|0"_s};
        // The row begins with the bar because its email is empty; it stands for the mail itself.
        QTest::newRow("no address can be read")
            << NO_ADDRESS << QStringList{u"|No address could be read in this mail: nothing ticked|0"_s};
    }
    // Drops rows for the organisation's own address, which many of these mails contain and which
    // is not what the rows here are about.
    void onlyAPlainRequestTicksItsAuthor() {
        QFETCH(QByteArray, raw);
        QFETCH(QStringList, found);
        QStringList got;
        for (const FoundAddress& f :
             UnsubscribeRequestScanner::unique_found(UnsubscribeRequestScanner::examine_message(raw, OWN)))
            if (!OWN.contains(f.email))
                got << f.email + u"|"_s + f.source_text() + (f.ticked() ? u"|1"_s : u"|0"_s);
        QCOMPARE(got, found);
    }

    // A list of addresses typed or pasted is the user's own choice and stays ticked; any other pasted text is some
    // mail's, and nothing in it is ticked.
    void pastedTextFollowsTheSameRules_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("found");
        // Line ends, semicolons, commas, spaces and angle brackets all part the addresses. Nothing
        // else is left in the text, so it is taken as a list and everything in it is ticked.
        QTest::newRow("one per line, and a line of several")
            << u"bob@example.org\n\n  ANN@example.org ; <cy@example.org>, dee@example.org\n"_s
            << QStringList{u"bob@example.org|Typed or pasted|1"_s, u"ann@example.org|Typed or pasted|1"_s,
                           u"cy@example.org|Typed or pasted|1"_s, u"dee@example.org|Typed or pasted|1"_s};
        // The heading has no address and is passed over. The comma inside "Lee, Ann" is within
        // quotes and does not start a new column, so both rows have their address in the second
        // column and read as a table.
        QTest::newRow("rows copied from a CSV file, with their heading")
            << u"Name,Email,Joined\nCy Dale,cy@example.org,2021-03-01\n\"Lee, Ann\",ann@example.org,2022-01-05\n"_s
            << QStringList{u"cy@example.org|Typed or pasted|1"_s, u"ann@example.org|Typed or pasted|1"_s};
        // The first line has a comma like a row of a table, but its pieces are a sentence, so the
        // text counts as a mail's and neither address is ticked.
        QTest::newRow("a sentence beside an address is no row")
            << u"Hi, please take me off: cy@example.org\nThanks, ann@example.org\n"_s
            << QStringList{u"cy@example.org|In pasted text|0"_s, u"ann@example.org|In pasted text|0"_s};
        // The address is in the second column of the first line and the first column of the next.
        // Rows of one table would agree, so this is not taken as a list.
        QTest::newRow("the address in another column on one line")
            << u"Cy Dale,cy@example.org\nann@example.org,Ann Lee\n"_s
            << QStringList{u"cy@example.org|In pasted text|0"_s, u"ann@example.org|In pasted text|0"_s};
        // Maria appears in a quoted line and then in a plain one, and the merged row keeps the
        // quoted source. The attribution makes everything below it quoted, including a line
        // without any mark.
        QTest::newRow("a mail's text")
            << u"bob@example.org\n> Ask maria@example.org\nand MARIA@example.org after all\n"
               "On Mon, News <news@charity.org> wrote:\nx@example.org, below the attribution\n"_s
            << QStringList{u"bob@example.org|In pasted text|0"_s, u"maria@example.org|In quoted or forwarded text|0"_s,
                           u"news@charity.org|In quoted or forwarded text|0"_s,
                           u"x@example.org|In quoted or forwarded text|0"_s};
        // The attribution's words are not recognised, so the friend's address is described as
        // plain pasted text. It makes no difference to the tick, since pasted text that is no list
        // gets none.
        QTest::newRow("a Polish attribution pasted")
            << u"Prosz\u0119 mnie wypisa\u0107, tom@example.org\n\nwt., 15 gru 2026 o 10:02 Friend "
               "<friend.pol@example.org> napisa\u0142(a):\n"_s
            << QStringList{u"tom@example.org|In pasted text|0"_s, u"friend.pol@example.org|In pasted text|0"_s};
    }
    void pastedTextFollowsTheSameRules() {
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        QStringList got;
        for (const FoundAddress& f :
             UnsubscribeRequestScanner::unique_found(UnsubscribeRequestScanner::examine_text(text)))
            got << f.email + u"|"_s + f.source_text() + (f.ticked() ? u"|1"_s : u"|0"_s);
        QCOMPARE(got, found);
    }

    void scansTheMailboxWithoutTouchingIt() {
        ImapTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        for (const QByteArray& m : {MULTIPART_QP, HTML_ONLY_MULTIPART, SINGLE_HTML, BASE64_LATIN1, NO_ADDRESS})
            QVERIFY(server.save(m));
        // A sixth mail with another subject, and with an address in its text that would show up in
        // the results if the search let it through.
        QVERIFY(server.save("From: other@example.org\r\nSubject: Hello\r\n\r\nnot a request me@example.org\r\n"));
        const auto before = server.flags();
        QCOMPARE(before.size(), 6);

        // Only configured here, not connected: scan() gets the login and the folder and runs the
        // whole session itself.
        ImapClient client(QStringLiteral("localhost"), server.tlsPort(), true);
        client.add_ca_certificates(server.caCertificates());
        // An empty folder setting means INBOX.
        const auto result =
            UnsubscribeRequestScanner::scan(client, ImapTestServer::user(), ImapTestServer::password(), QString());
        QCOMPARE(int(result.outcome), int(UnsubscribeScanResult::Outcome::FOUND));
        // Counts the mails read, so the one without an address is included.
        QCOMPARE(result.message_count, 5);
        QCOMPARE(result.folder_count, 6); // the search passed over one: its subject is no request's
        // Follows the order in which the mails were saved. Ann's two spellings are merged in lower
        // case, and neither the mail without an address nor the one with another subject adds
        // anything.
        QCOMPARE(result.emails,
                 (QStringList{QStringLiteral("ann@example.org"), QStringLiteral("ann.other@example.net"),
                              QStringLiteral("html-only@example.com"), QStringLiteral("html@example.org"),
                              QStringLiteral("hidden@example.com"), QStringLiteral("single@example.org"),
                              QStringLiteral("in-html@example.com"), QStringLiteral("andre@example.fr"),
                              QStringLiteral("andre.dupont@example.fr")}));
        QCOMPARE(server.flags(), before);
        // The mail with no address is named by a row of its own, last.
        QCOMPARE(result.found.size(), result.emails.size() + 1);
        QCOMPARE(int(result.found.last().source), int(FoundAddress::Source::NO_ADDRESS));
        QCOMPARE(result.found.last().mail_from, u"Undisclosed sender"_s);
        // The row without an address is part of this loop too, so it must not be ticked either.
        for (const FoundAddress& f : result.found) // the senders are ticked, addresses in their text are not
            QCOMPARE(f.ticked(), f.source == FoundAddress::Source::SENDER);

        // Quoted and forwarded addresses come back with their mail and unticked; the senders' own stay ticked.
        QVERIFY(server.save(QUOTED_NEWSLETTER));
        QVERIFY(server.save(FORWARDED_INLINE));
        // Each successful scan gets a client of its own, since a scan runs one session from
        // connecting to its end.
        ImapClient second(QStringLiteral("localhost"), server.tlsPort(), true);
        second.add_ca_certificates(server.caCertificates());
        const auto more = UnsubscribeRequestScanner::scan(second, ImapTestServer::user(), ImapTestServer::password(),
                                                          QString(), {u"news@charity.org"_s});
        // The five requests from before and the two saved since; the "Hello" mail is again not
        // among them.
        QCOMPARE(more.message_count, 7);
        // The organisation's own address, given as the last argument, is reported separately and
        // not dropped in silence.
        QCOMPARE(more.skipped, QStringList{u"news@charity.org"_s});
        QHash<QString, FoundAddress> byEmail;
        for (const FoundAddress& f : more.found)
            if (f.source != FoundAddress::Source::NO_ADDRESS)
                byEmail.insert(f.email, f);
        // The rows that have an address and the list of addresses must name the same number of
        // people; rows without one were left out above because they have nothing to key on.
        QCOMPARE(byEmail.size(), more.emails.size());
        QVERIFY(byEmail.value(u"paul@example.org"_s).ticked());
        QCOMPARE(byEmail.value(u"paul@example.org"_s).mail_from, u"Paul <paul@example.org>"_s);
        const FoundAddress maria = byEmail.value(u"maria@example.org"_s);
        QVERIFY(!maria.ticked());
        // A quoted address carries the subject and date of the mail it was found in, so the user
        // can look that mail up before deciding.
        QCOMPARE(maria.mail_subject, u"Re: Unsubscribe Request"_s);
        QCOMPARE(maria.mail_date, u"Mon, 3 Jun 2024 22:55:00 +0000"_s);
        QVERIFY(!byEmail.value(u"mia@example.org"_s).ticked());
        // Names the mail that arrived, which Mia sent, and not the one carried inside it; his tick
        // nevertheless comes from being the sender of the inner one.
        QCOMPARE(byEmail.value(u"joe@example.org"_s).mail_from, u"Mia Member <mia@example.org>"_s);
        QVERIFY(byEmail.value(u"joe@example.org"_s).ticked()); // the forwarded request's own sender

        QVERIFY(server.createMailbox(QStringLiteral("Empty")));
        // Uses the plain port, so the scan is also run over a connection that is encrypted only
        // after it has been opened.
        ImapClient again(QStringLiteral("localhost"), server.plainPort(), false);
        again.add_ca_certificates(server.caCertificates());
        const auto none = UnsubscribeRequestScanner::scan(again, ImapTestServer::user(), ImapTestServer::password(),
                                                          QStringLiteral("Empty"));
        // An empty folder is an ordinary outcome, not an exception.
        QCOMPARE(int(none.outcome), int(UnsubscribeScanResult::Outcome::NO_MESSAGES));

        ImapClient refused(QStringLiteral("localhost"), server.tlsPort(), true);
        refused.add_ca_certificates(server.caCertificates());
        // A refused login reaches the caller as an exception and is not turned into an outcome.
        // The same client is then used again, so a failed scan must leave it able to start a new
        // session.
        QVERIFY_THROWS_EXCEPTION(ImapProtocolError, UnsubscribeRequestScanner::scan(refused, ImapTestServer::user(),
                                                                                    QStringLiteral("nope"), QString()));
        // The password is right this time, so the missing folder is what causes the refusal.
        QVERIFY_THROWS_EXCEPTION(ImapProtocolError, UnsubscribeRequestScanner::scan(refused, ImapTestServer::user(),
                                                                                    ImapTestServer::password(),
                                                                                    QStringLiteral("Missing")));
    }
};

QTEST_GUILESS_MAIN(TestUnsubscribeRequestScanner)
#include "test_unsubscribe_request_scanner.moc"

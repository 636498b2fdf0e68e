// Renders the user guide (Markdown) to the PDF that ships as read.pdf.
//
//   make_help INPUT.md OUTPUT.pdf
//
// Pictures are found beside INPUT.md; @VERSION@ in the text becomes the
// program's version, so the printed guide says which program it describes.

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTextBlock>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>

#include <cstdio>

#ifndef VIRELO_VERSION
#error "VIRELO_VERSION must carry the project version"
#endif

namespace {

// A plain QTextDocument does not read image files itself: hand it each
// picture the text names, found beside the Markdown file.
bool AddPictures(QTextDocument& document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat()) continue;
            const QString name = format.toImageFormat().name();
            const QUrl url = document.baseUrl().resolved(QUrl(name));
            const QImage picture(url.toLocalFile());
            if (picture.isNull()) {
                std::fprintf(stderr, "make_help: cannot read the picture %s\n", qPrintable(url.toLocalFile()));
                return false;
            }
            document.addResource(QTextDocument::ImageResource, QUrl(name), picture);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_help INPUT.md OUTPUT.pdf\n");
        return 2;
    }
    QFile input(QString::fromLocal8Bit(argv[1]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "make_help: cannot read %s\n", argv[1]);
        return 1;
    }
    QTextDocument document;
    QFont font;
    font.setFamilies({"DejaVu Sans", "Liberation Sans"});
    font.setPointSize(10);
    document.setDefaultFont(font);
    document.setBaseUrl(QUrl::fromLocalFile(QFileInfo(input.fileName()).absolutePath() + QLatin1Char('/')));
    QString text = QString::fromUtf8(input.readAll());
    text.replace(QStringLiteral("@VERSION@"), QStringLiteral(VIRELO_VERSION));
    document.setMarkdown(text);
    if (!AddPictures(document)) return 1;

    QPdfWriter pdf(QString::fromLocal8Bit(argv[2]));
    pdf.setTitle(QStringLiteral("Virelo — руководство оператора"));
    pdf.setCreator(QStringLiteral("Virelo"));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter);
    document.print(&pdf);
    return QFile::exists(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}

#pragma once
#include <QDialog>
#include <QString>

class CHyperLink;
class QLabel;

// Dialog 100, "Info über Shutterlane": the program's version and the links to
// the product's page and to support. Every numbered control carries the object
// name ControlName(id).
class CAboutDlg : public QDialog
{
    Q_OBJECT

public:
    enum ControlId : int { IDC_OK = 1, IDC_VERSION = 1007, IDC_SUPPORTLINK = 1040, IDC_HOMEPAGELINK = 1041 };
    // "ctl1007" for control 1007.
    static QString ControlName(int id);

    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    // Fills the version line and the two links.
    void OnInitDialog();

private:
    QLabel* VersionLabel = nullptr;
    CHyperLink* HomePageLink = nullptr;
    CHyperLink* SupportLink = nullptr;
};

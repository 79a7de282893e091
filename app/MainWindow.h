#pragma once

#include <QMainWindow>

// The main window: the list of patients and prescriptions with their actions.
class TMainWindow : public QMainWindow
{
public:
    explicit TMainWindow(QWidget* parent = nullptr);
};

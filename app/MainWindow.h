#pragma once

#include <QMainWindow>

// Whether the application folder holds a training setup: pSettings.ini [training] enabled above 0 (written by
// `make run` when it points the program at the national-system simulator).
bool IsTrainingSetup();

// The main window: the list of patients and prescriptions with their actions. Its information line shows
// "Учебна среда" (label TrainingInfo) in a training setup and the database facts (label DatabaseInfo).
class TMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit TMainWindow(QWidget* parent = nullptr);
};

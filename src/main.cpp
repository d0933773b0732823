#include "Unit1.h"
#include "platform/vcl/Application.h"

int main() {
    // The program reads no arguments, Qt's own options included.
    TApplication application;
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const Exception& failure) {
        Application->ShowException(failure);
    } catch (const std::exception& failure) {
        Application->ShowException(Exception(failure.what()));
    }
    return 0;
}

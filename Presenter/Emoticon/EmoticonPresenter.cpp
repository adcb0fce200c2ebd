#include "Presenter/Emoticon/EmoticonPresenter.h"

EmoticonPresenter* EmoticonPresenter::GetInstance() {
    static EmoticonPresenter* instance = new EmoticonPresenter;  // never destroyed
    return instance;
}

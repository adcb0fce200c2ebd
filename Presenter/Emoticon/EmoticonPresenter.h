#pragma once
// The process-wide emoticon presenter: made at start-up, lives until the process ends.
class EmoticonPresenter {
public:
    static EmoticonPresenter* GetInstance();

private:
    EmoticonPresenter() = default;
};

// vorl::Presenter: the end of a frame, where the finished image goes to the
// screen. The window wrapper is the renderer's presenter.
#pragma once

namespace vorl {

class Presenter {
public:
    virtual ~Presenter() = default;
    virtual void present() = 0;
};

}  // namespace vorl

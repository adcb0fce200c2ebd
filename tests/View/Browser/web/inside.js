test.Script("inside", "ran");

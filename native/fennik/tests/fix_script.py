print("fixed")

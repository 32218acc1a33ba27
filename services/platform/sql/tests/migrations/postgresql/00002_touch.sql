-- +migrate Up
-- +migrate StatementBegin
CREATE FUNCTION object_name_upper() RETURNS trigger AS $$
BEGIN
  NEW.name := upper(NEW.name);
  RETURN NEW;
END;
$$ LANGUAGE plpgsql;
-- +migrate StatementEnd
CREATE TRIGGER objects_upper BEFORE INSERT ON objects FOR EACH ROW EXECUTE FUNCTION object_name_upper();

-- +migrate Down
DROP TRIGGER objects_upper ON objects;
DROP FUNCTION object_name_upper();

-- +migrate Up
CREATE TYPE ds AS ENUM ('unspecified', 'ad', 'ald_pro', 'free_ipa', 'samba');

-- +migrate Down
DROP TYPE ds;

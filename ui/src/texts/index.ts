export { catalogues, errorKey, messageAt, messageKeys, type Catalogue } from "./catalogue";
export { createFormatter, type Formatter, type Values } from "./formatter";
export { TextsProvider, useFormatter, useTexts } from "./TextsProvider";
export * as units from "./units";

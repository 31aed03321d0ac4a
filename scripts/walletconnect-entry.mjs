// Entry of the WalletConnect bundle: the v2 sign client, loaded by the client on first need.
export { SignClient, default } from '@walletconnect/sign-client';
